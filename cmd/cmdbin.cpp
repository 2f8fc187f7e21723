// Binary report records rendered as lines of at most 80 columns, with the
// message tables of .fsp files, the kernel's and the public formats.
#include "cmd/cmdlog.h"

#include "gen/osirep.h"
#include "gen/osiroot.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <strings.h>

namespace stklog {

// Turns chained binary report records into wrapped text lines. bintxt checks the whole chain, then
// has rendrec lay out each record on a private copy, with formats from the tables that getfsp
// finds in this list or loads from disk. Text collects in rspbuf through emit, and osigmes passes
// each finished line to write_string. That gathers the lines of one message in currentmsg and
// gives them to doaction once the next message begins. The list, rspbuf, overfl and currentmsg are
// shared by all calls.
std::vector<std::unique_ptr<fsptab>> firstfsptext;

namespace {

constexpr int LINEW = 80;
constexpr size_t RSPSIZE = 2048;
constexpr size_t RSPSLACK = 90;
constexpr int TABMAX = 256;

// Output layer: the line being written and whether it ran short.
std::string rspbuf;
bool overfl = false;

// A piece goes in whole while more than RSPSLACK octets are free: at 1957 octets held it is taken,
// at 1958 it is refused. The first refusal adds the warning, whose 26 octets fit in the slack, and
// overfl keeps it from being repeated until osigmes empties the buffer.
void emit(const char* s, size_t n) {
    if (RSPSIZE - rspbuf.size() > RSPSLACK) {
        rspbuf.append(s, n);
        return;
    }
    if (!overfl) {
        const char warn[] = "*****buffer shortage*****\n";
        if (rspbuf.size() + sizeof warn - 1 <= RSPSIZE) rspbuf += warn;
        overfl = true;
    }
}

void osigmes() {
    write_string(rspbuf.data(), rspbuf.size());
    rspbuf.clear();
    overfl = false;
}

// A null entry, or a null array, still takes up its n places, as empty text marked absent, so the
// indexes in the records keep their meaning.
fsptab* fromkernel(const fsptext& k) {
    auto* t = new fsptab;
    t->layer = k.layer;
    t->am = k.layer;
    auto take = [](const char* const* a, int n, std::vector<std::string>& v,
                   std::vector<bool>& has) {
        for (int i = 0; i < n; ++i) {
            v.emplace_back(a && a[i] ? a[i] : "");
            has.push_back(a && a[i]);
        }
    };
    take(k.msg, k.nmsg, t->msg, t->hasmsg);
    take(k.scal, k.nscal, t->scal, t->hasscal);
    take(k.str, k.nstr, t->str, t->hasstr);
    return t;
}

const fsptab* kernel() {
    static const fsptab* t = fromkernel(kerfsp);
    return t;
}
const fsptab* pub() {
    static const fsptab* t = fromkernel(pubfsp);
    return t;
}

// The access method counts only for layers 80 and 99; any other layer matches on its number alone.
// The first match wins, and getfsp inserts at the front, so a table loaded later hides an earlier
// one with the same key.
const fsptab* findfsp(int layer, int am) {
    for (const auto& t : firstfsptext)
        if (t->layer == layer && ((layer != 80 && layer != 99) || t->am == am)) return t.get();
    return nullptr;
}

bool loaded(const char* name) {
    for (const auto& t : firstfsptext)
        if (t->name == name) return true;
    return false;
}

// Layer 0 stands for 80, and 99 with 99 is the built-in kernel table. A miss loads every .fsp file
// not yet in the list, not just the wanted one, and searches again. Null means no table, and getfs
// then uses default formats.
const fsptab* getfsp(int layer, int am) {
    if (layer == 99 && am == 99) return kernel();
    if (layer == 0) layer = 80;
    if (const fsptab* t = findfsp(layer, am)) return t;
    std::string dir = osisyspath(OSI_PATH_FSPDIR);
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const char* x = strstr(e->d_name, ".fsp");
            // The name must end right after its first ".fsp": "a.fsp" is taken, "a.fsp.bak" is
            // not.
            if (!x || x[4] != 0 || loaded(e->d_name)) continue;
            if (auto t = loadfsp((dir + "/" + e->d_name).c_str(), e->d_name))
                firstfsptext.insert(firstfsptext.begin(), std::move(t));
        }
        closedir(d);
    }
    return findfsp(layer, am);
}

// The string test comes first because a string item can carry ITHEX too. The trailing blank
// separates the item from the next one.
const char* deffmt(int flags) {
    if (flags & ITSTR) return "%s ";
    return (flags & ITHEX) ? "%ld " : "%d ";
}

// The item's format: a table's entry only when its one conversion fits the
// item's kind, so that a table file never makes printf read what it was
// not given.
const char* getfs(const fsptab* t, int flags, int index) {
    if (flags & ITPUB) t = pub();
    const char* f = nullptr;
    if (t) {
        const auto& v = (flags & ITSTR) ? t->str : t->scal;
        const auto& has = (flags & ITSTR) ? t->hasstr : t->hasscal;
        if (size_t(index) < v.size() && has[size_t(index)]) f = v[size_t(index)].c_str();
    }
    char conv;
    int l;
    if (!f || !fmtok(f, flags & ITSTR, &conv, &l)) f = deffmt(flags);
    return f;
}

// Returns the header's width, which rendrec uses as its starting column. With octets 3, 4 and 6
// being 80, 3 and 10, a layered record shows [803a]; an unlayered one shows [0310]. The dots of a
// continuation header are what write_string looks for, so the two must change together.
int msghdr(const uint8_t* rec, bool layered, bool cont) {
    char b[128];
    const char* t = ctime(&msgtime);
    // ctime puts hh:mm:ss at offset 11 of its fixed layout.
    std::string tm = t ? std::string(t + 11, 8) : "00:00:00";
    int n;
    std::string pfx = msgprefix.substr(0, 63);
    if (cont)
        n = snprintf(b, sizeof b, "%s %.8s[....] ", pfx.c_str(), tm.c_str());
    else if (layered)
        n = snprintf(b, sizeof b, "%s %.8s[%.2d%1.1x%1.1x] ", pfx.c_str(), tm.c_str(), rec[3],
                     rec[4], rec[6]);
    else
        n = snprintf(b, sizeof b, "%s %.8s[%.2d%.2d] ", pfx.c_str(), tm.c_str(), rec[4], rec[6]);
    emit(b, size_t(n));
    // Wider than the usual prefix and 16 when a field has more digits.
    return n;
}

bool isstr(int flags) {
    return flags & ITSTR;
}
bool ishex(int flags) {
    return (flags & ITSTR) && (flags & ITHEX) && !(flags & ITINT);
}

// One record whose items and end octet lie before lim (checked); returns
// the position after its end octet.
uint8_t* rendrec(uint8_t* rec, const uint8_t* lim) {
    const fsptab* t = getfsp(rec[3], rec[4]);
    bool layered = rec[3] == 80 || rec[3] == 0;
    int hdrw = msghdr(rec, layered, false);
    int col = hdrw;
    if (!(rec[7] & 0x02) && t && rec[6] < t->msg.size() && t->hasmsg[rec[6]]) {
        const std::string& m = t->msg[rec[6]];
        emit(m.data(), m.size());
        col += int(m.size());
    }
    auto newline = [&] {
        emit("\n", 1);
        osigmes();
        hdrw = msghdr(rec, layered, true);
        col = hdrw;
    };
    uint8_t* p = rec + 8;
    // With no message text, a leading break would leave the header alone on its line.
    if ((rec[7] & 0x02) && *p == 0x40) ++p;
    bool brk = false;
    char out[2 * BMRVALMAX + 256];
    while (p < lim && *p != 0) {
        if (*p == 0x40) {
            // The break is only noted here and carried out when another item follows, so repeated
            // markers give one new line and a trailing marker gives none.
            brk = true;
            ++p;
            continue;
        }
        if (brk) {
            newline();
            brk = false;
        }
        int fl = p[0];
        int n = p[2];
        const char* fmt = getfs(t, fl, p[1]);
        int est = lgparm(fmt, fl, p);
        int w = -1;
        if (col + est <= LINEW) {
            w = pprintb(out, sizeof out, fmt, fl, p);
        } else if (col + est <= LINEW + 2) {
            // The estimate is over by one or two columns, so the item is formatted to get its true
            // width. At column 70 with an estimate of 12, a real width of 9 still fits and ends
            // the line; otherwise that width replaces the estimate on a new line.
            int tw = pprintb(out, sizeof out, fmt, fl, p);
            if (col + tw <= LINEW) {
                w = tw;
                brk = true;
            } else {
                newline();
                est = tw;
            }
        } else if (col > hdrw) {
            newline();
        }
        if (w < 0 && col + est <= LINEW) w = pprintb(out, sizeof out, fmt, fl, p);
        // An estimate can fall short of what printf wrote (a one-octet -128,
        // a string without its NUL): the item then starts the next line, and
        // is dropped or split as one that does not fit when even that is short.
        if (w >= 0 && col + w > LINEW) {
            if (col > hdrw) newline();
            if (col + w > LINEW) {
                est = w;
                w = -1;
            }
        }
        if (w < 0) {
            // Only plain and hex strings can be split; numbers, and strings flagged both ITHEX and
            // ITINT, are dropped whole.
            if (!isstr(fl) || (fl & ITHEX && fl & ITINT)) {
                p += 3 + n;
                continue;
            }
            // Aims at column 79. A hex octet takes two columns, so its excess is halved, and the
            // cut is rounded down to an even count. For 40 hex octets at column 16 with an
            // estimate of 81, the excess is 18, halved to 9; 31 rounds to 30, leaving 10 octets
            // for the next line.
            int excess = col + est - (LINEW - 1);
            if (ishex(fl)) excess /= 2;
            int first = (n - excess) & ~1;
            if (first <= 0) {
                // Not even two octets fit behind the header: the item goes.
                p += 3 + n;
                continue;
            }
            p[2] = uint8_t(first);
            w = pprintb(out, sizeof out, fmt, fl, p);
            emit(out, size_t(w));
            col += w;
            // The remainder becomes an item of its own, its three header octets laid over the end
            // of the piece just written, so this must come after the formatting above. It ends
            // where the old item did, and the loop may split it again.
            uint8_t* rest = p + first;
            rest[0] = uint8_t(fl | ITPUB);
            rest[1] = 6;
            rest[2] = uint8_t(n - first);
            p = rest;
            brk = true;
            continue;
        }
        emit(out, size_t(w));
        col += w;
        if (col > LINEW) brk = true;
        p += 3 + n;
    }
    emit("\n", 1);
    osigmes();
    return p + 1;
}

// The chain's records, items and end octets all lie within the n octets.
bool chainok(const uint8_t* rec, size_t n) {
    size_t at = 0;
    for (;;) {
        if (at + 9 > n) return false;
        uint8_t flags = rec[at + 7];
        size_t i = at + 8;
        if (flags & 0x60) {
            i = at + 9;
        } else {
            for (;;) {
                if (i >= n) return false;
                if (rec[i] == 0) {
                    ++i;
                    break;
                }
                if (rec[i] == 0x40) {
                    ++i;
                    continue;
                }
                // The first test makes sure the length octet exists before the second one reads
                // it.
                if (i + 3 > n || i + 3 + rec[i + 2] > n) return false;
                i += 3 + rec[i + 2];
            }
        }
        if (!(flags & 0x80)) return true;
        at = i;
    }
}

// Header lines up to "message", "scalar" or "string": layer and access
// method. Table name: the last line before the '{'.
bool commentline(const char* p) {
    return *p == 0 || *p == '\n' || *p == '#' || *p == ';';
}

} // namespace

// Returns null only when the file cannot be opened; an unknown table name stops the reading but
// keeps what was read so far. Tables may come in any order, and a repeated one replaces the
// earlier and still counts towards the three.
std::unique_ptr<fsptab> loadfsp(const char* path, const char* name) {
    FILE* fp = fopen(path, "r");
    if (!fp) return nullptr;
    auto t = std::make_unique<fsptab>();
    t->name = std::string(name).substr(0, 23);
    char line[1024];
    bool havelayer = false, haveam = false;
    std::string tabname;
    auto skip = [](char* s) {
        while (*s == ' ' || *s == '\t')
            ++s;
        return s;
    };
    auto tabword = [](const char* s) {
        return strncasecmp(s, "message", 7) == 0 || strncasecmp(s, "scalar", 6) == 0 ||
               strncasecmp(s, "string", 6) == 0;
    };
    // The flags are tested before fgets, so the line after the second header entry is left for the
    // table loop.
    while (!(havelayer && haveam) && fgets(line, sizeof line, fp)) {
        char* p = skip(line);
        if (commentline(p)) continue;
        if (tabword(p)) {
            // This line already names the first table, so it is kept for the '{' that follows.
            tabname = p;
            break;
        }
        if (strncasecmp(p, "layer", 5) == 0) {
            t->layer = atoi(p + 5);
            havelayer = true;
        } else if (strncasecmp(p, "am", 2) == 0) {
            t->am = atoi(p + 2);
            haveam = true;
        }
    }
    int done = 0;
    while (done < 3 && fgets(line, sizeof line, fp)) {
        char* p = skip(line);
        if (commentline(p)) continue;
        if (*p != '{') {
            tabname = p;
            continue;
        }
        std::vector<std::string>* v;
        std::vector<bool>* has;
        const char* tn = skip(tabname.data());
        if (strncasecmp(tn, "message", 7) == 0)
            v = &t->msg, has = &t->hasmsg;
        else if (strncasecmp(tn, "scalar", 6) == 0)
            v = &t->scal, has = &t->hasscal;
        else if (strncasecmp(tn, "string", 6) == 0)
            v = &t->str, has = &t->hasstr;
        else {
            fprintf(stderr, "Invalid table name\n");
            break;
        }
        v->clear();
        has->clear();
        int lines = 0;
        while (fgets(line, sizeof line, fp)) {
            char* q = skip(line);
            if (*q == '}') break;
            if (commentline(q)) continue;
            // Surplus lines are read and ignored, so that the closing brace is still found.
            if (++lines > TABMAX) continue;
            if (*q == '"') {
                std::string s;
                for (char* c = q + 1; *c && *c != '\n'; ++c) {
                    // A quote after a backslash does not end the text, and the backslash stays in
                    // it.
                    if (*c == '"' && c[-1] != '\\') break;
                    s += *c;
                }
                v->push_back(s);
                has->push_back(true);
            } else {
                // An unquoted line holds its place as an absent entry, so later entries keep their
                // index; a quoted empty text counts as present.
                v->emplace_back();
                has->push_back(false);
            }
        }
        ++done;
        tabname.clear();
    }
    fclose(fp);
    return t;
}

// A '[' not followed by four dots starts a new message, so the one collected so far is complete
// and goes to doaction. The latest message therefore stays in currentmsg until another begins.
void write_string(const char* s, size_t n) {
    std::string_view v(s, n);
    size_t b = v.find('[');
    if (b != std::string_view::npos && v.substr(b + 1, 4) != "...." && !currentmsg.empty()) {
        doaction(currentmsg);
        currentmsg.clear();
    }
    if (currentmsg.capacity() < currentmsg.size() + n)
        currentmsg.reserve((currentmsg.size() + n + 4095) / 4096 * 4096);
    currentmsg.append(s, n);
}

// False means the chain was malformed; as the check precedes all rendering, nothing has been
// written then.
bool bintxt(const uint8_t* msg, size_t n) {
    if (!chainok(msg, n)) return false;
    // rendrec rewrites items when it splits them, and the caller's record is const.
    std::vector<uint8_t> copy(msg, msg + n);
    uint8_t* rec = copy.data();
    const uint8_t* lim = copy.data() + n;
    for (;;) {
        uint8_t flags = rec[7];
        uint8_t* next;
        if (flags & 0x60)
            next = rec + 9;
        else
            next = rendrec(rec, lim);
        if (!(flags & 0x80) || next + 9 > lim) break;
        rec = next;
    }
    return true;
}

} // namespace stklog
