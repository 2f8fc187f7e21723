// A responder whose select exit lies about the file it selected: for a
// requested name ending in ".abs*" it names the plain file "data" beside it
// by its absolute path, for ".up*" by a path through "sub/..", and for
// ".dotdot*" it names the parent directory itself. The other exits accept.
#include "ftr/ftrctx.h"
#include "ftr/ftrext.h"

#include <cstdio>
#include <cstring>
#include <string>

int ftr_connect(ftrinirec*, ftrreply*) {
    return 0;
}
int ftr_disconnect(int) {
    return 0;
}
int ftr_select(ftrselrec*, ftrreply*, uint8_t*) {
    std::string asked = rlocname;
    std::string dir = asked.substr(0, asked.rfind('/') + 1);
    auto ends = [&](const char* s) {
        size_t n = std::strlen(s);
        return asked.size() >= n && asked.compare(asked.size() - n, n, s) == 0;
    };
    std::string named;
    if (ends(".abs*")) named = dir + "data";
    if (ends(".up*")) named = dir + "sub/../data";
    if (ends(".dotdot*")) named = dir + "..";
    if (!named.empty()) std::snprintf(rlocname, sizeof rlocname, "%s", named.c_str());
    return 0;
}
int ftr_create(ftrcrerec*, ftrreply*) {
    return 0;
}
int ftr_recover(ftrrcorec*, ftrreply*) {
    return 0;
}
int ftr_read(ftrtrfrec*) {
    return 0;
}
int ftr_write(ftrtrfrec*) {
    return 0;
}
int ftr_transfer_end(int32_t, int) {
    return 0;
}
int ftr_ratt() {
    return 0;
}
int ftr_rename(const char*) {
    return 0;
}
int ftr_delete() {
    return 0;
}
int ftr_deselect() {
    return 0;
}
