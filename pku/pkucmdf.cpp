#include "pku/pkucmdf.h"

#include <unistd.h>

#include <cstring>

uint8_t cmdf_name[1 + CMDF_NAMEMAX];
int cmdf_depth;
FILE* cmdf_stack[CMDF_MAXFILES];
int cmdf_initx = -1;
char cmdf_initpath[CMDF_PATHMAX + 1];
char cmdf_buf[CMDF_LINEMAX + 2];

int cmdf_setname(std::string_view name) {
    if (name.size() > size_t(CMDF_NAMEMAX)) return -1;
    cmdf_name[0] = uint8_t(name.size());
    memcpy(cmdf_name + 1, name.data(), name.size());
    return 0;
}

FILE* cmdf_push() {
    char path[CMDF_NAMEMAX + 1];
    memcpy(path, cmdf_name + 1, cmdf_name[0]);
    path[cmdf_name[0]] = '\0';
    return cmdf_pushpath(path);
}

FILE* cmdf_pushpath(const char* path) {
    if (cmdf_depth >= CMDF_MAXFILES) {
        printf("Too many command files\n");
        return nullptr;
    }
    FILE* f = fopen(path, "re");
    if (!f) {
        printf("Cannot open file\n");
        return nullptr;
    }
    cmdf_stack[cmdf_depth++] = f;
    return f;
}

// The init script's path is kept apart from the file-name parameter: a "<"
// statement inside the script overwrites the parameter, and the file removed
// at the script's end must still be the script.
void cmdf_markinit(const char* path) {
    size_t n = strlen(path);
    if (cmdf_depth == 0 || n > size_t(CMDF_PATHMAX)) return;
    cmdf_initx = cmdf_depth - 1;
    memcpy(cmdf_initpath, path, n + 1);
}

void cmdf_pop() {
    if (cmdf_depth == 0) return;
    cmdf_depth--;
    fclose(cmdf_stack[cmdf_depth]);
    cmdf_stack[cmdf_depth] = nullptr;
    if (cmdf_initx == cmdf_depth) {
        unlink(cmdf_initpath);
        cmdf_initpath[0] = '\0';
        cmdf_initx = -1;
    }
}

int cmdf_line(cmdf_stmt_fn fn, void* arg) {
    if (cmdf_depth == 0) return -1;
    FILE* f = cmdf_stack[cmdf_depth - 1];
    int len = 0;
    int c = EOF;
    while (len < CMDF_LINEMAX && (c = getc(f)) != EOF && c != '\n')
        cmdf_buf[len++] = char(c);
    if (len == CMDF_LINEMAX && c != '\n' && c != EOF) {
        // Over-long: neither its cut first part nor its rest may run, as a
        // statement cut short can mean another one; the whole line is read
        // and dropped up to its newline.
        c = getc(f);
        if (c != '\n') {
            while ((c = getc(f)) != EOF && c != '\n') {
            }
            if (c == '\n') {
                printf("Command file line too long (max=%d), line ignored\n", CMDF_LINEMAX);
                return 1;
            }
        }
    }
    if (c != '\n' || len == 0) {
        cmdf_pop();
        return 1;
    }
    cmdf_buf[len] = '\n';
    cmdf_buf[len + 1] = '\0';
    if (cmdf_buf[0] == ';' || cmdf_buf[0] == '#') return 1;
    int more = 0;
    if (cmdf_buf[len - 1] == '+') {
        len--;
        more = 1;
    }
    cmdf_buf[len] = '\0';
    fn(cmdf_buf, len, arg);
    return more;
}
