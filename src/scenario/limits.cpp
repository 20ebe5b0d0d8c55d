/*
 * Reads a scenario file into memory and scans its text for excessive size or depth before a TOML
 * parser sees it. Reading goes through one descriptor, which is opened, checked with fstat, read
 * to the reported size and then probed for one byte more. The scan walks the text once, with a
 * mode for the kind of text it is in and a stack of the open arrays and inline tables. Both steps
 * report a refusal by throwing Input_Error, and the scan leaves bad syntax to the parser.
 */
#include "scenario/limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace gdop {

namespace {

[[noreturn]] void Refuse_File(const std::string& path, const std::string& what) {
    // The key is empty and line and column are 0, because the refusal concerns the file as a
    // whole.
    throw Input_Error("", {path, 0, 0, {}}, what);
}

// Closes a descriptor on every way out.
class File_Descriptor {
  public:
    explicit File_Descriptor(int fd) : fd_(fd) {}
    ~File_Descriptor() {
        // A failed open leaves -1 here, which must not be closed.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    File_Descriptor(const File_Descriptor&) = delete;
    File_Descriptor& operator=(const File_Descriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string Read_Scenario_File(const std::string& path) {
    // O_NONBLOCK: opening a pipe without a writer must not hang before it
    // is refused; it changes nothing for a regular file.
    File_Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        Refuse_File(path, std::string("cannot open the scenario file: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        Refuse_File(path, std::string("cannot read the scenario file: ") + std::strerror(errno));
    // Opening a directory read-only succeeds, so it has to be caught here. Asking the descriptor
    // rather than the path means the file checked is the file read.
    if (S_ISDIR(st.st_mode)) Refuse_File(path, "is a directory, not a scenario file");
    if (!S_ISREG(st.st_mode))
        Refuse_File(path, "is not a regular file (a device, pipe or socket): give a scenario file");
    const auto size = static_cast<unsigned long long>(st.st_size);
    // Checked before the string is allocated, so an oversized file costs no memory. A file of
    // exactly 4194304 bytes still passes.
    if (size > kMaxScenarioBytes)
        Refuse_File(path, "the scenario file holds " + std::to_string(size) +
                              " bytes, more than the limit of " +
                              std::to_string(kMaxScenarioBytes) + " bytes (4 MiB)");
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    // One read may return less than asked, so the loop goes on from got. An empty file skips the
    // loop and gives an empty string.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.Get(), &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            Refuse_File(path,
                        std::string("cannot read the scenario file: ") + std::strerror(errno));
        // End of file before size bytes: without this exit the loop would never finish.
        if (n == 0)
            Refuse_File(path, "short read: " + std::to_string(got) + " of " + std::to_string(size) +
                                  " bytes (was the file changed while being read?)");
        got += static_cast<std::size_t>(n);
    }
    // A file that grew since fstat is refused too: what was read is not
    // the whole of it.
    char extra = 0;
    ssize_t n;
    do
        n = ::read(fd.Get(), &extra, 1);
    while (n < 0 && errno == EINTR);
    // Only 0, the end of the file, is accepted; an extra byte (1) and a read error (-1) are both
    // refused.
    if (n != 0) Refuse_File(path, "the scenario file changed while being read");
    return text;
}

namespace {

// The shape scan of Check_Text_Shape: one pass, tracking only whether the
// current character belongs to a key, a table header or a value, and the
// arrays and inline tables open around it.
class Shape_Scan {
  public:
    // Keeps a view and a reference, not copies, so text and path must outlive the scan.
    Shape_Scan(std::string_view text, const std::string& path) : t_(text), path_(path) {}

    void Run() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            // Strings are skipped whole before any other test, so a '#', bracket, comma or dot
            // inside one has no effect.
            if (c == '"' || c == '\'') {
                Start_Element();
                Skip_String(c);
                continue;
            }
            if (c == '#') {
                // Stops at the newline without consuming it, so that Newline counts the line.
                while (i_ < t_.size() && t_[i_] != '\n')
                    Advance();
                continue;
            }
            if (c == '\n') {
                Newline();
                continue;
            }
            switch (mode_) {
                case Mode::kLineStart:
                    Line_Start(c);
                    break;
                case Mode::kKey:
                case Mode::kHeader:
                    Key_Char(c);
                    break;
                case Mode::kValue:
                    Value_Char(c);
                    break;
            }
            Advance();
        }
    }

  private:
    enum class Mode { kLineStart, kKey, kHeader, kValue };
    struct Frame {
        bool array;         // '[' (else '{')
        std::size_t count;  // values begun in this array
        bool inValue;       // the current value has begun
    };

    [[noreturn]] void Refuse(const std::string& what) const {
        throw Input_Error("", {path_, line_, column_, {}}, what);
    }

    void Advance() {
        ++i_;
        // Columns count bytes, so a multi-byte UTF-8 character advances by more than one.
        ++column_;
    }

    void Newline() {
        Advance();
        ++line_;
        column_ = 1;
        // A value ends at the line's end unless an array is open; a key or
        // header cut by a newline is the parser's error to report.
        if (stack_.empty() || mode_ != Mode::kValue) {
            stack_.clear();
            mode_ = Mode::kLineStart;
        }
    }

    void Skip_String(char quote) {
        // Two quotes without a third are an empty string: open is then 1 and the second quote
        // closes it.
        const bool triple = i_ + 2 < t_.size() && t_[i_ + 1] == quote && t_[i_ + 2] == quote;
        const std::size_t open = triple ? 3 : 1;
        for (std::size_t k = 0; k < open; ++k)
            Advance();
        while (i_ < t_.size()) {
            const char c = t_[i_];
            // Only double-quoted strings have escapes; in a single-quoted one a backslash is an
            // ordinary character.
            if (c == '\\' && quote == '"') {
                Advance();
                if (i_ < t_.size() && t_[i_] == '\n')
                    Newline_In_String();
                else if (i_ < t_.size())
                    Advance();
                continue;
            }
            if (c == '\n') {
                if (!triple) return;  // unterminated: the parser says so
                Newline_In_String();
                continue;
            }
            if (c == quote &&
                (!triple || (i_ + 2 < t_.size() && t_[i_ + 1] == quote && t_[i_ + 2] == quote))) {
                for (std::size_t k = 0; k < open; ++k)
                    Advance();
                return;
            }
            Advance();
        }
    }

    void Newline_In_String() {
        Advance();
        ++line_;
        column_ = 1;
    }

    void Line_Start(char c) {
        if (c == ' ' || c == '\t' || c == '\r') return;
        depth_ = 1;
        if (c == '[') {
            mode_ = Mode::kHeader;
            return;
        }
        mode_ = Mode::kKey;
    }

    void Key_Char(char c) {
        if (c == '.') {
            // depth_ starts at 1 and grows with each dot, so "a.b.c" reaches 3 and the sixteenth
            // dot is refused.
            if (++depth_ > kMaxKeyDepth)
                Refuse("a key nested more than " + std::to_string(kMaxKeyDepth) +
                       " levels deep (a scenario's keys have at most 2)");
        } else if (c == '=' && mode_ == Mode::kKey) {
            mode_ = Mode::kValue;
        } else if (c == ']' && mode_ == Mode::kHeader) {
            // In "[[x]]" the first ']' switches the mode, and the second is ignored because no
            // array is open.
            mode_ = Mode::kValue;  // only a comment may follow
        } else if (c == '}' && !stack_.empty() && !stack_.back().array) {
            Close();  // an empty inline table
        }
    }

    void Value_Char(char c) {
        if (c == ' ' || c == '\t' || c == '\r') return;
        if (c == '[' || c == '{') {
            // Counts the new array or table as a value of the array around it, so it must run
            // before the push makes the new frame the innermost.
            Start_Element();
            // Tested before the push: with 8 frames open, the ninth bracket is refused.
            if (stack_.size() >= kMaxNesting)
                Refuse("arrays or inline tables nested more than " + std::to_string(kMaxNesting) +
                       " deep (a scenario needs 1)");
            stack_.push_back({c == '[', 0, false});
            if (c == '{') {
                mode_ = Mode::kKey;
                depth_ = 1;
            }
            return;
        }
        if (stack_.empty()) return;
        Frame& f = stack_.back();
        if ((c == ']' && f.array) || (c == '}' && !f.array)) {
            Close();
        } else if (c == ',') {
            // The next character that is not blank begins a new value. A trailing comma adds
            // nothing: "[1, 2,]" counts 2.
            f.inValue = false;
            if (!f.array) {
                mode_ = Mode::kKey;
                depth_ = 1;
            }
        } else {
            Start_Element();
        }
    }

    // A value begins (a string, number, array, table): count it in the
    // array around it.
    void Start_Element() {
        if (mode_ != Mode::kValue || stack_.empty()) return;
        Frame& f = stack_.back();
        // inValue makes a value of several characters count once: in "[12, 3]" the '1' counts and
        // the '2' does not. Values in inline tables are not counted.
        if (!f.array || f.inValue) return;
        f.inValue = true;
        if (++f.count > kMaxArrayLength)
            Refuse("an array of more than " + std::to_string(kMaxArrayLength) +
                   " values (a scenario's arrays hold 3)");
    }

    // The stack must not be empty; both callers check. What closed was itself a value, so the scan
    // resumes in value mode in whatever encloses it.
    void Close() {
        stack_.pop_back();
        mode_ = Mode::kValue;
    }

    std::string_view t_;
    const std::string& path_;
    std::size_t i_ = 0;
    unsigned line_ = 1, column_ = 1;
    Mode mode_ = Mode::kLineStart;
    // Levels of the current key or header, restarted for each key of an inline table.
    unsigned depth_ = 0;
    std::vector<Frame> stack_;  // at most kMaxNesting frames
};

}  // namespace

void Check_Text_Shape(std::string_view text, const std::string& path) {
    // A normal return means only that no limit was hit, not that the text is valid TOML.
    Shape_Scan(text, path).Run();
}

}  // namespace gdop
