// Running gridmean-sample in a scratch folder and reading back what it wrote.
#pragma once

#include <sys/wait.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sample_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("gridmean-sample-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The three domains as the tests know them, written out independently of
// the tool's own table: name, grid origin in km, cell ranges.
struct Domain {
    const char* name;
    double x0, y0;  // km
    int nx, ny;
};
constexpr Domain kDomains[] = {
    {"SFBA", -189.0, 25.0, 100, 108}, {"SAC", -113.0, 145.0, 80, 64}, {"LA", 167.0, -371.0, 136, 88}};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the generator with the given arguments; its standard output and error
// are kept beside `dir`, not in it.
inline RunResult run_sample(const fs::path& dir, const std::string& args) {
    const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
    const std::string command =
        std::string("'") + GRIDMEAN_SAMPLE_BINARY + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Splits text into lines ended by `eol`; a last line without it is an error
// (reported by returning false).
inline bool split_lines(std::string_view text, std::string_view eol, std::vector<std::string_view>& lines) {
    lines.clear();
    while (!text.empty()) {
        const auto end = text.find(eol);
        if (end == std::string_view::npos) return false;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + eol.size());
    }
    return true;
}

inline std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

// A whole field read as an integer, or false.
inline bool to_int(std::string_view field, int& value) {
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && ptr == field.data() + field.size();
}

// Whether a field is a real number that gridmean reads: leading blanks, an
// optional sign, digits with at most one decimal point (at least one digit),
// and an optional exponent: a letter E, e, D, d, Q or q with an optional sign
// and digits, or a sign directly followed by digits. On success `value` gets
// the number.
inline bool legal_real(std::string_view field, double& value) {
    std::string normal;
    std::size_t i = field.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    const auto digits = [&] {
        std::size_t n = 0;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') normal += field[i++], ++n;
        return n;
    };
    if (field[i] == '+' || field[i] == '-') {
        if (field[i] == '-') normal += '-';
        ++i;
    }
    std::size_t mantissa = digits();
    if (i < field.size() && field[i] == '.') {
        normal += field[i++];
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < field.size()) {
        const char c = field[i];
        if (std::string_view("EeDdQq").find(c) != std::string_view::npos) {
            ++i;
            if (i < field.size() && (field[i] == '+' || field[i] == '-')) normal += 'e', normal += field[i++];
            else normal += 'e';
        } else if (c == '+' || c == '-') {
            normal += 'e';
            normal += field[i++];
        } else {
            return false;
        }
        if (digits() == 0) return false;
    }
    if (i != field.size()) return false;
    auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    return ec == std::errc() && ptr == normal.data() + normal.size();
}

}  // namespace sample_test
