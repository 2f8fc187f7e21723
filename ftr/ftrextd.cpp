// The default user exits of the stock responder: each accepts and does
// nothing else. They are weak, so that a customer's responder linked with
// them gives only the exits it changes.
#include "ftr/ftrext.h"

[[gnu::weak]] int ftr_connect(ftrinirec*, ftrreply*) {
    return 0;
}
[[gnu::weak]] int ftr_disconnect(int) {
    return 0;
}
[[gnu::weak]] int ftr_select(ftrselrec*, ftrreply*, uint8_t*) {
    return 0;
}
[[gnu::weak]] int ftr_create(ftrcrerec*, ftrreply*) {
    return 0;
}
[[gnu::weak]] int ftr_recover(ftrrcorec*, ftrreply*) {
    return 0;
}
[[gnu::weak]] int ftr_read(ftrtrfrec*) {
    return 0;
}
[[gnu::weak]] int ftr_write(ftrtrfrec*) {
    return 0;
}
[[gnu::weak]] int ftr_transfer_end(int32_t, int) {
    return 0;
}
[[gnu::weak]] int ftr_ratt() {
    return 0;
}
[[gnu::weak]] int ftr_rename(const char*) {
    return 0;
}
[[gnu::weak]] int ftr_delete() {
    return 0;
}
[[gnu::weak]] int ftr_deselect() {
    return 0;
}
