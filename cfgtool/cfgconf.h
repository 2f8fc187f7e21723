// The local initiator and responder configuration files as the tool keeps
// them: the record of defaults and current values, the reader, the rules on
// service classes and functional units, the writer of what differs from the
// defaults, and the replacement of a file whole or not at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct LocalConfig {
    int32_t service_classes_default = 120;
    int32_t service_classes = 120;
    uint16_t units_default = 63;
    uint16_t units = 63;
    uint16_t recovery_default = 1;
    uint16_t recovery = 1;
    uint16_t dr10_default = 0;
    uint16_t dr10 = 0;
    uint16_t trace_default = 0;
    uint16_t trace = 0;
    uint16_t doc_types = 7;
    uint16_t new_oid = 0;
};

// Service-class bits (first octet of the FTAM service-class string).
enum : int { SC_ACCESS = 8, SC_TM = 16, SC_TRANSFER = 32, SC_MANAGEMENT = 64 };

// Labels of the check boxes, shared by the windows and the reports.
inline const std::vector<std::string> sc_boxes = {"Access", "Transfer&Management", "Transfer",
                                                  "Management"};
inline const std::vector<std::string> fu_boxes = {
    "Read",    "Write", "File Access", "Limited File Management", "Enhanced File Management",
    "Grouping"};
inline const std::vector<std::string> dt_boxes = {"FTAM-2 (sequential text)", "NBS-9 (directory)",
                                                  "INTAP-1 (record text)"};

void load_defaults(LocalConfig* ini, LocalConfig* rsp);
// Updates the current fields of c from the statements of one file.
void scan_file(FILE* f, LocalConfig* c);
// 1 when unit n (2..7) is set in mask.
int fu_enabled(int n, unsigned mask);

// Checks a selection: 0, or -1 with the lines of the refusal notice.
int conf_check(int mask, unsigned units, int recovery, std::vector<std::string>* lines);

// The tool's block for the current values of c.
std::string conf_text(const LocalConfig& c, bool initiator);
// Whether a line of an existing file is one the tool writes or reads (its
// statements and its comment lines); other lines are carried through.
bool conf_managed(const std::string& line);
// The lines of a file the tool does not manage, in their order.
std::string conf_carried(const std::string& path);

// Writes text into a new file of dir made by mkstemp, synced; 0 and its name,
// or the system error number.
int conf_tempfile(const std::string& dir, const std::string& text, std::string* name);
// Copies source over target through a synced file in target's directory
// that is renamed onto it, so the target is replaced whole or not at all.
// Mode 1 creates a missing target (0644); any other mode needs it to exist.
// 0 or the system error number.
int filecp(const char* source, const char* target, int mode);
// The same with the content in memory.
int filecp_text(const std::string& text, const char* target, int mode);
// A whole file into text; 0 or the system error number.
int conf_readfile(const char* path, std::string* text);

// Apply without the windows: the block for sel and the lines carried from
// <dir>/<name> replace the target through a synced file of dir renamed onto
// it; with save_as they go into a temporary file of dir instead, whose name
// is left in tmp_name. 0 or the system error number.
int conf_write(const std::string& dir, const char* name, const LocalConfig& sel, bool initiator,
               bool save_as, std::string* tmp_name);

// The report of the current values: title, classes, units, (document types,
// New OID), DR10, Traces.
void print_init(FILE* out, const LocalConfig& c, bool initiator);

// The catalogue text of the tool's labels.
const char* xfr_tr(const char* text);
