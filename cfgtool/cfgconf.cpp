// Reading, checking and writing the local configuration files.
#include "cfgtool/cfgconf.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libintl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether w is a leading part of keyword, letters in any case.
bool leading(const char* w, const char* keyword) {
    // The length test matters: comparing zero characters counts as equal, so an empty word would
    // match every keyword. "ent" matches "entity".
    size_t n = strlen(w);
    return n > 0 && n <= strlen(keyword) && strncasecmp(w, keyword, n) == 0;
}

// The fields of a line in the order w1, w2, n1, w3, n2, n3, w4, c. The word arrays are not
// initialised, so count must be checked before a word is read.
struct items {
    char w1[1000], w2[1000], w3[1000], w4[1000];
    int n1 = 0, n2 = 0, n3 = 0;
    char c = 0;
    int count = 0;
};

// One line as the reader sees it: the blanks before its last character
// dropped, then scanned into words and numbers.
items scan_line(std::string line) {
    // Blanks before the line end go; a piece without its line end (a long
    // line, or one cut by a NUL) keeps its blanks, as the statement's own.
    if (line.size() >= 2 && line.back() == '\n') {
        // "dt 7", two blanks and the line end become "dt 7" and the line end. Without this, blanks
        // after an eighth-item line would land in c in place of the line end.
        size_t end = line.size() - 1;
        size_t i = end;
        while (i > 0 && isspace(static_cast<unsigned char>(line[i - 1])))
            --i;
        line.erase(i, end - i);
    }
    items it;
    int skip = 0;
    // %n does not add to the count. "vary entity 62 parm 1 40" gives 6 and "vary entity 62 flag 0
    // 3 off" gives 8, the last item being the line end. "dt 7" gives 2, as there is nothing left
    // for the first number. Each width of 999 leaves room for the NUL.
    it.count = sscanf(line.c_str(), "%999s%999s%d%999s%n%d%d%999s%c", it.w1, it.w2, &it.n1, it.w3,
                      &skip, &it.n2, &it.n3, it.w4, &it.c);
    // Eight items with something other than the line end in c mean more text after the last word.
    // Zeroing the count keeps such a line from passing as a statement.
    if (it.count == 8 && it.c != '\n') it.count = 0;
    return it;
}

// Only the first column counts: a mark after leading blanks does not make a comment.
bool comment(const std::string& line) {
    return !line.empty() && (line[0] == ';' || line[0] == '#');
}

enum stmt { NONE, VARY, DR10, DT, NOID, LOG };

// The order of the tests settles short forms that fit several keywords: "d" is taken as dr10, not
// dt.
stmt keyword(const char* w) {
    if (leading(w, "vary")) return VARY;
    if (leading(w, "dr10")) return DR10;
    if (leading(w, "dt")) return DT;
    if (leading(w, "noid")) return NOID;
    if (leading(w, "log")) return LOG;
    return NONE;
}

// A vary statement for entity 62 in six or eight items: which of the kinds the
// tool writes it is (0 none, 1 parm, 2 flag).
int vary62(const items& it) {
    if (it.count != 6 && it.count != 8) return 0;
    if (keyword(it.w1) != VARY || !leading(it.w2, "entity") || it.n1 != 62) return 0;
    // The tool writes parm 1 for the service classes and parm 8 beside "dr10 on", so both are
    // recognised.
    if (it.count == 6) return leading(it.w3, "parm") && (it.n2 == 1 || it.n2 == 8) ? 1 : 0;
    if (!leading(it.w3, "flag")) return 0;
    if (strcasecmp(it.w4, "on") != 0 && strcasecmp(it.w4, "off") != 0) return 0;
    // With n2 = 0, n3 is a functional unit from 2 to 7; the pair 1 and 1 is recovery. "flag 0 9
    // off" is therefore not one of the tool's statements.
    return (it.n2 == 0 && it.n3 >= 2 && it.n3 <= 7) || (it.n2 == 1 && it.n3 == 1) ? 2 : 0;
}

// The count lets a caller write a single entry or a stretch of a table, as conf_text does with the
// header.
void lines_to(std::string* out, const char* const* l, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        *out += l[i];
        *out += '\n';
    }
}

// conf_text writes these tables and conf_managed recognises their comment lines by exact
// comparison. If the text of a comment changes, files written earlier keep the old line as a
// foreign one, next to the new.
constexpr const char* trace_lines[] = {"; --- ENABLE TRACING :", "log on", ";"};
constexpr const char* head_ini[] = {
    ";---------------------------------------------------------",
    ";\tFTAM Initiator Configuration File : fti.init",
    ";",
    ";",
    ";---------------------------------------------------------",
    ";",
    "; --- FTAM configuration :",
    "; --- NOTE: DEFAULT configuration is",
    "; --- SUPPORTED SERVICE CLASSES -> Transfer, Management,",
    "; --- \t                           Transfer&management and Access",
    "; --- FUNCTIONAL UNITS          -> Read, Write, File Access, Limited File Mng.,",
    "; ---                              Enhanced File Mng., Grouping, Recovery",
    "; --- DOCUMENT TYPES \t\t-> FTAM-1 (unstructured text),",
    "; ---       \t\t\t   FTAM-2 (sequential text),",
    "; ---\t\t\t\t   FTAM-3 (unstructured binary),",
    "; ---                              NBS-9 (directory) and",
    "; ---                              INTAP-1 (record text)",
    ";"};
// Takes the place of the second line of head_ini in a responder file.
constexpr const char* head_rsp2 = ";\tFTAM Responder Configuration File : ftr.init";
constexpr const char* sc_head = "; --- ENABLE the following Service Classes :";
constexpr const char* sc_names[] = {";\t\tACCESS", ";\t\tTRANSFER", ";\t\tMANAGEMENT",
                                    ";\t\tTRANSFER&MANAGEMENT"};
// Runs parallel to sc_names, entry by entry. This is not the numeric order of the bits that
// sc_boxes follows.
constexpr int sc_bits[] = {SC_ACCESS, SC_TRANSFER, SC_MANAGEMENT, SC_TM};
// When read back, "dr10 on" sets the field. The vary line passes vary62 as a parm statement, but
// its value 1 is below the range scan_file accepts for service classes, so it changes nothing.
constexpr const char* dr10_lines[] = {"; --- ENABLE DR10 :", "dr10 on", "vary ent 62 parm 8 1",
                                      ";"};
constexpr const char* dt_lines[] = {
    "; --- NOTE: FTAM-1 and FTAM-3 are mandatory, but if you do *NOT* want",
    "; ---       to propose one of FTAM-2, NBS-9 or INTAP-1, *RESET*",
    "; ---       the corresponding bit in the dt parameter value as follows:",
    "; ---       Bit 8 Bit 7 Bit 6 Bit 5 | Bit 4 Bit 3 Bit 2 Bit 1",
    "; ---         X     X     X     X       X    ^      ^     ^",
    "; ---                                        |      |     |",
    "; ---                   DONT'CARE          INTAP-1 NBS-9 FTAM-2",
    "; ---       Where: Bit = 1 -> propose",
    "; ---              Bit = 0 -> do NOT propose",
    "; ---       EXAMPLE:",
    "; ---                Default value (all supported Document Types proposed)",
    "; ---                dt value = 7 (the cmd is \"dt 7\")",
    "; ---                Document Type proposed are FTAM-1, FTAM-3 and NBS-9",
    "; ---                dt value = 2 (the cmd is \"dt 2\")",
    ";"};
constexpr const char* noid_lines[] = {
    "; --- ENABLE use of NEW OID for NBS-9 and INTAP-1 :", "noid 1", ";"};

// Shared by the writer and conf_managed, so that what is written is recognised again character for
// character.
std::string fu_comment(const std::string& label) {
    return "; --- DISABLE \"" + label + "\" Functional Unit :";
}

} // namespace

const char* xfr_tr(const char* text) {
    // dgettext returns the text itself when the catalogue has no translation.
    return dgettext("xfrpanel_labels", text);
}

void load_defaults(LocalConfig* ini, LocalConfig* rsp) {
    *ini = LocalConfig{};
    *rsp = LocalConfig{};
}

int fu_enabled(int n, unsigned mask) {
    // Unit n is bit n - 2, so Read (2) is bit 0 and Grouping (7) is bit 5, and 63 has all six.
    // With mask 61 unit 3 is off. The range test comes first, so n below 2 never leads to a
    // negative shift.
    return n >= 2 && n <= 7 && (mask >> (n - 2) & 1) ? 1 : 0;
}

// Fields that no statement touches keep their values, so the caller loads the defaults first.
// fgets takes at most 999 characters at a time, so a longer line is judged in pieces; conf_carried
// cuts its lines the same way.
void scan_file(FILE* f, LocalConfig* c) {
    char buf[1000];
    while (fgets(buf, sizeof buf, f)) {
        if (buf[0] == ';' || buf[0] == '#') continue;
        items it = scan_line(buf);
        if (it.count == 2) {
            switch (keyword(it.w1)) {
            case VARY:
            case NONE:
                break;
            case DR10:
                // A word other than on or off leaves dr10 as it stands.
                if (strcasecmp(it.w2, "on") == 0) c->dr10 = 1;
                if (strcasecmp(it.w2, "off") == 0) c->dr10 = 0;
                break;
            default:
                if (strcasecmp(it.w1, "dt") == 0)
                    c->doc_types = uint16_t(atoi(it.w2));
                else if (strcasecmp(it.w1, "noid") == 0)
                    c->new_oid = atoi(it.w2) != 0;
                else if (strcasecmp(it.w2, "on") == 0)
                    c->trace = 1;
            }
            continue;
        }
        if (vary62(it) == 1) {
            // The range runs from the lowest class bit, 8, to the sum of all four, 120. It also
            // keeps out the "parm 8 1" line that goes with DR10.
            if (it.n3 >= 8 && it.n3 <= 120 && it.n3 != c->service_classes_default)
                c->service_classes = it.n3;
        } else if (vary62(it) == 2) {
            bool off = strcasecmp(it.w4, "off") == 0;
            if (it.n2 == 0) {
                unsigned bit = 1u << (it.n3 - 2);
                // A statement acts when it departs from the default. With default 63, "flag 0 3
                // off" has bit 2 and turns units 63 into 61, while "flag 0 3 on" changes nothing.
                if (off && (c->units_default & bit)) c->units &= uint16_t(~bit);
                if (!off && !(c->units_default & bit)) c->units |= uint16_t(bit);
            } else {
                if (off && c->recovery_default == 1) c->recovery = 0;
                if (!off && c->recovery_default == 0) c->recovery = 1;
            }
        }
    }
}

// The class mask is checked first, then its combination, then the units. lines is emptied at the
// start and stays empty when the selection passes.
int conf_check(int mask, unsigned units, int recovery, std::vector<std::string>* lines) {
    lines->clear();
    if (mask == 0) {
        *lines = {"Invalid Service Class Selection:\n", "select at least one value\n"};
        return -1;
    }
    // These are the sums of the allowed sets: 40 is Access and Transfer, 112 is Transfer,
    // Management and Transfer&Management. 96, Transfer and Management without the combined class,
    // is refused.
    if (mask != 8 && mask != 32 && mask != 40 && mask != 64 && mask != 112 && mask != 120) {
        *lines = {"INVALID SERVICE CLASSES COMBINATION. Select one of:\n",
                  "Transfer, or\n",
                  "Management, or\n",
                  "Access, or\n",
                  "Transfer and Access, or\n",
                  "Transfer and Management and Transfer-Management, or\n",
                  "Access and Transfer and Management and Transfer-Management.\n"};
        return -1;
    }
    // Unit 6, Enhanced File Management, is left out because no rule here depends on it.
    bool rd = fu_enabled(2, units), wr = fu_enabled(3, units), fa = fu_enabled(4, units);
    bool lfm = fu_enabled(5, units), grp = fu_enabled(7, units);
    std::vector<std::string> more;
    // The chain stops at the first broken rule, so one notice is given even if several apply.
    // Transfer alone (32) with units 63 passes the Grouping and Read tests but is refused because
    // File Access is on; units 33, Read and Grouping, pass.
    if ((mask & SC_ACCESS) && !(rd && wr && fa))
        more = {"Mandatory F.U. for ACCESS Service Class are\n",
                "Read and Write and File Access.\n"};
    else if ((mask & SC_TRANSFER) && (!grp || !(rd || wr)))
        more = {"Mandatory F.U. for TRANSFER Service Class are\n",
                "Grouping and at least ONE of Read or Write.\n"};
    else if ((mask & SC_TRANSFER) && !(mask & SC_ACCESS) && fa)
        more = {"FILE ACCESS is NOT permitted.\n"};
    else if ((mask & SC_MANAGEMENT) && (!grp || !lfm))
        more = {"Mandatory F.U. for MANAGEMENT Service Class are\n",
                "Grouping and Limited File Manag.\n"};
    else if (mask == SC_MANAGEMENT && (rd || wr || fa || recovery))
        more = {"READ, WRITE, FILE ACCESS and RECOVERY are NOT permitted.\n"};
    else if ((mask & SC_TM) && (!lfm || !grp || !(rd || wr)))
        more = {"Mandatory F.U. for TRANSFER AND MANAGEMENT Service Class are\n",
                " Limited File Manag. and Grouping and at least ONE of Read or Write.\n"};
    if (more.empty()) return 0;
    lines->push_back("INVALID FUNCTIONAL UNITS SELECTION:\n");
    lines->insert(lines->end(), more.begin(), more.end());
    return -1;
}

// Writes what differs from the defaults, so a record with default values gives just the header.
// Reading the text with scan_file into a freshly loaded record brings the written settings back.
std::string conf_text(const LocalConfig& c, bool initiator) {
    std::string s;
    char line[200];
    if (c.trace) lines_to(&s, trace_lines, std::size(trace_lines));
    if (initiator) {
        lines_to(&s, head_ini, std::size(head_ini));
    } else {
        // The responder header is the first rule line, its own title and ten lines from the third
        // on. It stops before the document types, which are written for the initiator alone.
        lines_to(&s, head_ini, 1);
        s += head_rsp2;
        s += '\n';
        lines_to(&s, head_ini + 2, 10);
        s += ";\n";
    }
    // For 40 this writes the ACCESS and TRANSFER comments and then "vary entity 62 parm 1 40".
    if (c.service_classes != 120) {
        s += sc_head;
        s += '\n';
        for (size_t i = 0; i < std::size(sc_bits); ++i)
            if (c.service_classes & sc_bits[i]) lines_to(&s, &sc_names[i], 1);
        snprintf(line, sizeof line, "%s %s %d %s %d %d\n", "vary", "entity", 62, "parm", 1,
                 int(c.service_classes));
        s += line;
    }
    // Units that are on need no line. With units 61 the one line written is "vary entity 62 flag 0
    // 3 off", under the comment for Write.
    for (int n = 2; n <= 7; ++n) {
        if (fu_enabled(n, c.units)) continue;
        s += fu_comment(fu_boxes[n - 2]) + "\n";
        snprintf(line, sizeof line, "%s %s %d %s %d %d %s\n", "vary", "entity", 62, "flag", 0, n,
                 "off");
        s += line;
    }
    if (!c.recovery) {
        // The result must equal fu_comment("Recovery"), the form conf_managed looks for.
        snprintf(line, sizeof line, "; --- %s \"%s\" Functional Unit :\n", "DISABLE", "Recovery");
        s += line;
        snprintf(line, sizeof line, "%s %s %d %s %d %d %s\n", "vary", "entity", 62, "flag", 1, 1,
                 "off");
        s += line;
    }
    if (c.dr10) lines_to(&s, dr10_lines, std::size(dr10_lines));
    if (initiator && c.doc_types != 7) {
        lines_to(&s, dt_lines, std::size(dt_lines));
        snprintf(line, sizeof line, "%s %d\n", "dt", int(c.doc_types));
        s += line;
    }
    if (initiator && c.new_oid) lines_to(&s, noid_lines, std::size(noid_lines));
    return s;
}

// Comments are matched by their exact text, statements by their meaning, so abbreviated or
// differently spaced statements are found too. The line end is dropped first, with any carriage
// return, so both styles of line end compare equal.
bool conf_managed(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (comment(line)) {
        auto in = [&](const char* const* l, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if (line == l[i]) return true;
            return false;
        };
        // A bare ";" counts as managed, since the tables contain it.
        if (in(trace_lines, std::size(trace_lines)) || in(head_ini, std::size(head_ini)) ||
            line == head_rsp2 || line == sc_head || in(sc_names, std::size(sc_names)) ||
            in(dr10_lines, std::size(dr10_lines)) || in(dt_lines, std::size(dt_lines)) ||
            in(noid_lines, std::size(noid_lines)))
            return true;
        for (const auto& l : fu_boxes)
            if (line == fu_comment(l)) return true;
        return line == fu_comment("Recovery");
    }
    // The line end is put back because the eight-item form needs it as its last item.
    items it = scan_line(line + "\n");
    // Any two-item line with a known keyword other than vary is managed, whatever its value: "log
    // off" is dropped, while an unknown keyword is carried.
    if (it.count == 2) return keyword(it.w1) != NONE && keyword(it.w1) != VARY;
    return vary62(it) != 0;
}

// The result is empty when the file cannot be read, and also when it has no foreign lines.
std::string conf_carried(const std::string& path) {
    std::string text, out;
    if (conf_readfile(path.c_str(), &text) != 0) return out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        // Judged in the pieces the reader takes: a long line is read as
        // several, each up to its first NUL.
        bool managed = false;
        // 999 is what fgets takes into scan_file's buffer of 1000, so the two sizes must change
        // together. One managed piece is enough to drop the whole line.
        for (size_t p = 0; p < line.size() && !managed; p += 999) {
            std::string piece = line.substr(p, 999);
            managed = conf_managed(piece.substr(0, piece.find('\0')));
        }
        if (managed) continue;
        out += line;
        // A last line without a line end gets one, so each carried line is complete.
        if (out.back() != '\n') out += '\n';
    }
    return out;
}

namespace {

// write may take just a part of the text, so the loop goes on from done, and an interrupted call
// is repeated. fsync puts the content on disk before a caller renames the file.
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += size_t(n);
    }
    return fsync(fd) == 0 ? 0 : errno;
}

// A new file of dir by mkstemp with text in it; 0 or the error number.
int make_temp(const std::string& dir, const std::string& text, mode_t mode, std::string* name) {
    // The file is made in the target's own directory because rename cannot cross file systems.
    std::string t = dir + "/.xfrpanelXXXXXX";
    std::vector<char> tmpl(t.begin(), t.end());
    tmpl.push_back(0);
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return errno;
    // mkstemp creates the file for its owner alone; fchmod sets the wanted mode regardless of the
    // umask.
    int err = fchmod(fd, mode) == 0 ? write_all(fd, text) : errno;
    // close can report a late write error, but an earlier error is the one returned.
    if (close(fd) != 0 && !err) err = errno;
    if (err) {
        unlink(tmpl.data());
        return err;
    }
    *name = tmpl.data();
    return 0;
}

// Appends to text, so the caller passes an empty string. After an error it may hold the part read
// so far.
int read_file(const char* path, std::string* text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved because close may change errno.
            int e = errno;
            close(fd);
            return e;
        }
        text->append(buf, size_t(n));
    }
    close(fd);
    return 0;
}

} // namespace

int conf_tempfile(const std::string& dir, const std::string& text, std::string* name) {
    return make_temp(dir, text, 0600, name);
}

// The source is read completely before the target is touched, so both names may mean the same
// file.
int filecp(const char* source, const char* target, int mode) {
    std::string text;
    if (int e = read_file(source, &text)) return e;
    return filecp_text(text, target, mode);
}

int conf_readfile(const char* path, std::string* text) {
    return read_file(path, text);
}

int filecp_text(const std::string& text, const char* target, int mode) {
    // A link is replaced at the file it names, so the link stays.
    std::string real = target;
    // realpath fails for a target that does not exist, and the name is then used as given. The
    // returned string is allocated and must be freed.
    if (char* r = realpath(target, nullptr)) {
        real = r;
        free(r);
    }
    struct stat st {};
    bool exists = stat(real.c_str(), &st) == 0;
    // A missing target is accepted in mode 1 alone; otherwise the error from stat is returned.
    if (!exists && (errno != ENOENT || mode != 1)) return errno;
    // Renaming over a device or another special file would replace it with a plain one.
    if (exists && !S_ISREG(st.st_mode)) return EINVAL;
    size_t slash = real.rfind('/');
    // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    std::string tmp;
    // An existing target keeps its permission bits; the mask strips the file type from st_mode.
    if (int e = make_temp(dir, text, exists ? st.st_mode & 07777 : 0644, &tmp)) return e;
    // Giving a file to another owner takes root, so other users skip this. It comes before the
    // rename so that the target never appears under the wrong owner.
    if (exists && geteuid() == 0 && chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return e;
    }
    if (rename(tmp.c_str(), real.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return e;
    }
    // The new name must last too.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already replaced here, so the result is 0 whether or not the directory can be
    // opened.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int conf_write(const std::string& dir, const char* name, const LocalConfig& sel, bool initiator,
               bool save_as, std::string* tmp_name) {
    std::string target = dir + "/" + name;
    // The carried lines are read before the target is replaced and follow the new block. Since the
    // old block's lines are managed and left out, repeated writes do not pile up copies. sel is
    // written as given; conf_check is not called here.
    std::string text = conf_text(sel, initiator) + conf_carried(target);
    if (save_as) return conf_tempfile(dir, text, tmp_name);
    // The replacement's own file in dir is the temporary file.
    return filecp_text(text, target.c_str(), 2);
}

void print_init(FILE* out, const LocalConfig& c, bool initiator) {
    fprintf(out, "%s\n\n\n",
            xfr_tr(initiator ? "FTAM : Local Initiator Configuration "
                             : "FTAM : Local Responder Configuration "));
    auto onoff = [](bool on) { return on ? "ON" : "OFF"; };
    fprintf(out, "\t%s\n", xfr_tr("Supported Service Classes:"));
    // Box i stands for bit 8 << i: Access 8, Transfer&Management 16, Transfer 32, Management 64.
    // The order of sc_boxes must follow the bits.
    for (size_t i = 0; i < sc_boxes.size(); ++i)
        fprintf(out, "\t\t%s  %s\n", xfr_tr(sc_boxes[i].c_str()),
                onoff(c.service_classes & (8 << i)));
    fprintf(out, "\t%s\n", xfr_tr("Functional Units:"));
    for (int n = 2; n <= 7; ++n)
        fprintf(out, "\t\t%s  %s\n", xfr_tr(fu_boxes[n - 2].c_str()),
                onoff(fu_enabled(n, c.units)));
    fprintf(out, "\t\t%s  %s\n", xfr_tr("Recovery"), onoff(c.recovery));
    if (initiator) {
        fprintf(out, "\t%s\n", xfr_tr("Configurable Document Types:"));
        // Box i is bit i of doc_types, so a value of 5 reports YES for FTAM-2 and INTAP-1 and NO
        // for NBS-9.
        for (size_t i = 0; i < dt_boxes.size(); ++i)
            fprintf(out, "\t\t%s  %s\n", xfr_tr(dt_boxes[i].c_str()),
                    c.doc_types >> i & 1 ? "YES" : "NO");
        fprintf(out, "\t%s  %s\n", xfr_tr("New OID for NBS-9 and INTAP-1:"), onoff(c.new_oid));
    }
    fprintf(out, "\t%s  %s\n", xfr_tr("DR10:"), onoff(c.dr10));
    fprintf(out, "\t%s  %s\n", xfr_tr("Traces:"), onoff(c.trace));
}
