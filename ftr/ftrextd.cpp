// The default user exits of the stock responder: each accepts and does
// nothing else. A customer's responder links its own in their place.
#include "ftr/ftrext.h"

int ftr_connect(ftrinirec*, ftrreply*) {
    return 0;
}
int ftr_disconnect(int) {
    return 0;
}
int ftr_select(ftrselrec*, ftrreply*, uint8_t*) {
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
