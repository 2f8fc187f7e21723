// The program xfrsh, the interactive initiator.
#include "fti/ftish.h"

int main(int argc, char** argv) {
    ftish_main(argc, argv);
}
