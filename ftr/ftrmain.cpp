// The main program of the responder object.
#include "ftr/ftrproc.h"

int main(int argc, char** argv) {
    ftr_main(argc, argv);
}
