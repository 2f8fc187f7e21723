// Field forms of the remote systems window and the database report.
#include "cfgtool/cfgrsdb.h"

#include "cfgtool/cfgconf.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>

// The high four bits of a byte come before the low four, so the bytes 0x0a, 0xff give "0aff". With
// n zero or less the result is empty.
std::string bin_to_hex(const uint8_t* b, int n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

int AsciiHex(const std::string& text, uint8_t* out, int* count, size_t room) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The whole text is checked before any byte is written, so a refused text leaves out and count
    // as they were.
    for (char c : text)
        if (digit(c) < 0) return 1;
    // Rounded up for an odd count: "abc" needs two bytes, 0x0a and then 0xbc.
    size_t bytes = (text.size() + 1) / 2;
    if (bytes > room) return 1;
    size_t i = 0, o = 0;
    if (text.size() % 2) out[o++] = uint8_t(digit(text[i++]));
    for (; i < text.size(); i += 2)
        out[o++] = uint8_t(digit(text[i]) << 4 | digit(text[i + 1]));
    *count = int(o);
    return 0;
}

bool isprintable(const uint8_t* b, int n, std::string* text) {
    text->clear();
    // The text was cleared first, so it is empty whenever the answer is false.
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i)
        if (!isprint(b[i])) return false;
    text->assign(reinterpret_cast<const char*>(b), size_t(n));
    return true;
}

int dotted_to_hex(const std::string& text, std::string* hex) {
    size_t from = text.find_first_of("123456789");
    std::string rest = from == std::string::npos ? "" : text.substr(from);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = rest.find('.', start);
        // For the last part dot is npos, and the resulting large count makes substr take all that
        // is left.
        parts.push_back(rest.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 4) return 1;
    if (parts.size() > 4) return 2;
    // Cleared only once there are four parts, so on an error hex keeps its old value.
    hex->clear();
    char b[16];
    for (auto& p : parts) {
        // atoi reads an empty part as 0, and the mask holds each part to two digits, so the result
        // is eight digits long.
        snprintf(b, sizeof b, "%.2x", unsigned(atoi(p.c_str())) & 0xff);
        *hex += b;
    }
    return 0;
}

std::string hex_to_dotted(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size() && i < 8; i += 2) {
        if (!out.empty()) out += '.';
        out += std::to_string(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

std::string bytes_to_dotted(const uint8_t* b, int n) {
    std::string out;
    for (int i = 0; i < n && i < 4; ++i) {
        if (i) out += '.';
        out += std::to_string(unsigned(b[i]));
    }
    return out;
}

// The title "1 3 9999" with qualifier 7 becomes "O1-3-9999-I7", the form aet_split takes apart.
std::string aet_build(const std::string& ap_title, int qualifier) {
    if (ap_title.empty()) return "";
    std::string s = "O" + ap_title;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] == ' ' || s[i] == '-' || s[i] == '.') s[i] = '-';
    if (qualifier) s += "-I" + std::to_string(qualifier);
    return s;
}

void aet_split(const std::string& aet, std::string* ap_title, int* qualifier, bool* has_q) {
    ap_title->clear();
    *qualifier = 0;
    *has_q = false;
    // The results are already reset here; substr(1) would be valid but useless on one character
    // and throws on an empty string.
    if (aet.empty()) return;
    std::string rest = aet.substr(1);
    size_t i = rest.find("-I");
    *ap_title = rest.substr(0, i);
    std::replace(ap_title->begin(), ap_title->end(), '-', ' ');
    if (i != std::string::npos) {
        *has_q = true;
        *qualifier = atoi(rest.c_str() + i + 2);
    }
}

bool aet_wordy(const std::string& ap_title) {
    bool digit = false, any = false;
    // The added blank closes the last component, so it is judged inside the loop like the others.
    // "1 3 foo" is wordy, "1 3 9a" is not, and doubled separators count for nothing.
    for (char c : ap_title + " ") {
        if (c == ' ' || c == '-' || c == '.') {
            if (any && !digit) return true;
            any = digit = false;
        } else {
            any = true;
            digit |= isdigit(static_cast<unsigned char>(c)) != 0;
        }
    }
    return false;
}

// A name equal to one in the list goes after it, and one greater than all goes to the end.
int alpha_sort(const std::vector<std::string>& rows, const std::string& name) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (strcmp(rows[i].c_str(), name.c_str()) > 0) return int(i);
    return int(rows.size());
}

bool rdb_names(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The length test refuses a file called just ".rdb", which would leave an empty name.
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".rdb") != 0) continue;
        n.resize(n.size() - 4);
        // Inserting each name at its place keeps the list sorted throughout, which alpha_sort
        // relies on for the next one.
        names->insert(names->begin() + alpha_sort(*names, n), n);
    }
    closedir(d);
    return true;
}

namespace {

// Prints one labelled line: "Empty" without bytes, text when all bytes are printable, otherwise
// hexadecimal after "0x".
void print_value(FILE* out, const char* label, const uint8_t* b, int n) {
    fprintf(out, "\t%s  ", xfr_tr(label));
    std::string text;
    if (n <= 0)
        fputs(xfr_tr("Empty"), out);
    else if (isprintable(b, n, &text))
        fputs(text.c_str(), out);
    else
        fprintf(out, "0x%s", bin_to_hex(b, n).c_str());
    fputc('\n', out);
}

// The unsigned parameter turns a negative value into a large one, so it also ends as "?".
const char* item(const std::vector<std::string>& items, unsigned v) {
    return v < items.size() ? xfr_tr(items[v].c_str()) : "?";
}

} // namespace

void print_rsdb(FILE* out, const std::string& rdb_dir, const std::vector<std::string>& names) {
    fprintf(out, "%s\n\n\n", xfr_tr("FTAM : Remote Systems Database "));
    fprintf(out, "%s %s\n\n", xfr_tr("Data Base:"), rdb_dir.c_str());
    for (const auto& name : names) {
        fprintf(out, "----- %s.rdb\n", name.c_str());
        RemoteSystemRecord r{};
        snprintf(r.sysname, sizeof r.sysname, "%s", name.c_str());
        esr e{};
        // A name that does not fit sysname was cut by snprintf; the length test keeps the cut name
        // from being looked up.
        if (name.size() < sizeof r.sysname && fti_rdbget(&r, 1, &e) == 0) {
            // The clamp bounds the stored length before it is used to copy from the record.
            std::string aet(r.aet, size_t(std::clamp(r.aetlen, 0, 35)));
            std::string ap;
            int q = 0;
            bool has_q = false;
            // A two-character title is not split and prints as an empty title with an "Empty"
            // qualifier.
            if (aet.size() != 2) aet_split(aet, &ap, &q, &has_q);
            fprintf(out, "\t%s  %s\n", xfr_tr("Application Process Title:"), ap.c_str());
            if (has_q)
                fprintf(out, "\t%s  %d\n", xfr_tr("Application Entity Qualifier:"), q);
            else
                fprintf(out, "\t%s  %s\n", xfr_tr("Application Entity Qualifier:"),
                        xfr_tr("Empty"));
            print_value(out, "PSEL:", r.psel, r.psellen);
            print_value(out, "SSEL:", r.ssel, r.ssellen);
            print_value(out, "TSEL:", r.tsel, r.tsellen);
            // Dotted form needs four bytes; a shorter address is printed like the selectors.
            if (r.subnet == SUBNET_RFC1006 && r.naddlen >= 4)
                fprintf(out, "\t%s  %s\n", xfr_tr("NSAP:"), bytes_to_dotted(r.nadd, 4).c_str());
            else
                print_value(out, "NSAP:", r.nadd, r.naddlen);
            fprintf(out, "\t%s  %s\n", xfr_tr("Network Access:"), item(subnet_items, r.subnet));
            fprintf(out, "\t%s  %s\n", xfr_tr("System Status:"), item(status_items, r.state));
        }
        fputc('\n', out);
    }
}
