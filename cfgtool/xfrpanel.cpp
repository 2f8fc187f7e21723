// xfrpanel: the configuration tool's program.
#include "cfgtool/xfrwin.h"
#include "plat/lv.h"

#include <libintl.h>

int main(int argc, char** argv) {
    bindtextdomain("xfrpanel_labels", ".");
    if (!lv_init(&argc, &argv)) {
        fprintf(stderr, "##%s : %s\n", "xfrpanel", xfr_tr("Xlib ERROR"));
        return 1;
    }
    // A failed start still goes on into the loop, because the posted event shows the fatal notice
    // from there.
    xfr_start();
    lv_show(xp.base->frame, true);
    lv_main();
    xfr_exit();
    xfr_close();
    return 0;
}
