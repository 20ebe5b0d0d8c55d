// params -- see params.h.
#include "params.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "gdop/engine.hpp"
#include "json.h"

namespace gdop_serve {

// Reads a request's query parameters and turns what does not fit into a Refusal with status 400
// that names the parameter. Names are checked first, so that a misspelt one is refused instead of
// silently leaving a default in force; the readers then parse single values, and the Require
// functions test their limits. The host helpers at the end work on plain strings and look nothing
// up.
void Send_Error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":" + Json_String(message) + "}", "application/json");
}

void Check_Names(const httplib::Request& req, std::initializer_list<const char*> known) {
    for (const auto& p : req.params) {
        const bool ok =
            std::any_of(known.begin(), known.end(), [&p](const char* k) { return p.first == k; });
        if (!ok) {
            std::string list;
            for (const char* k : known)
                list += std::string(list.empty() ? "" : ", ") + k;
            throw Refusal{400,
                          "parameter '" + p.first + "': unknown (this request takes " + list + ")"};
        }
        // The readers take a single value, so a repeated name would leave the others unnoticed.
        if (req.get_param_value_count(p.first) > 1)
            throw Refusal{400, "parameter '" + p.first + "': given more than once"};
    }
}

namespace {

// Whether v is a decimal number as the API documents it: an optional
// sign, digits with at most one point (a digit on one side at least), and
// an optional exponent. strtod alone would take hex, "infinity" and "nan".
bool Is_Decimal(const std::string& v) {
    // k is the position shared with digits, which moves it on and returns how many digits it
    // passed. For "-1.5e3" n is 2 and k ends at 6, the length; "5." and ".5" pass, while "." has
    // no digit and "1e" no exponent.
    std::size_t k = 0;
    auto digits = [&] {
        const std::size_t start = k;
        while (k < v.size() && std::isdigit(static_cast<unsigned char>(v[k])))
            ++k;
        return k - start;
    };
    if (k < v.size() && (v[k] == '+' || v[k] == '-')) ++k;
    std::size_t n = digits();
    if (k < v.size() && v[k] == '.') {
        ++k;
        n += digits();
    }
    if (n == 0) return false;
    if (k < v.size() && (v[k] == 'e' || v[k] == 'E')) {
        ++k;
        if (k < v.size() && (v[k] == '+' || v[k] == '-')) ++k;
        if (digits() == 0) return false;
    }
    // Anything left over fails: "0x10" stops at the x.
    return k == v.size();
}

}  // namespace

double Number(const httplib::Request& req, const char* name,
              const std::optional<double>& fallback) {
    if (!req.has_param(name)) {
        if (fallback) return *fallback;
        throw Refusal{400, std::string("parameter '") + name + "': missing"};
    }
    const std::string v = req.get_param_value(name);
    char* end = nullptr;
    errno = 0;
    // When the form is wrong end stays null, so the finite test must come first to keep *end from
    // being read. A well-formed 1e999 overflows to infinity and is refused there too.
    const double x = Is_Decimal(v) ? std::strtod(v.c_str(), &end) : NAN;
    if (!std::isfinite(x) || *end != '\0')
        throw Refusal{400,
                      std::string("parameter '") + name + "': '" + v + "' is not a finite number"};
    return x;
}

std::array<double, 2> Key_Range(gdop::Key_Group g, const char* key) {
    for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
        if (k.group == g && std::string(k.key) == key) return {k.lo, k.hi};
    // The key comes from the calling code and not from the client, so a miss is a logic error, not
    // a Refusal.
    throw std::logic_error(std::string("no scenario key ") + key);
}

void Require_In(double x, const char* name, double lo, double hi) {
    // Written as a negated "inside" so that NaN is refused too; both ends are allowed.
    if (!(x >= lo && x <= hi))
        throw Refusal{400, std::string("parameter '") + name + "': outside [" + Json_Number(lo) +
                               ", " + Json_Number(hi) + "], got " + Json_Number(x)};
}

void Require(bool ok, const char* name, const std::string& what) {
    if (!ok) throw Refusal{400, std::string("parameter '") + name + "': " + what};
}

std::optional<double> Time_Param(const httplib::Request& req, const char* name,
                                 const std::optional<double>& fallback) {
    // Unlike in Number, an absent parameter with no fallback is no error: the result is simply
    // empty.
    if (!req.has_param(name)) return fallback;
    try {
        return gdop::Parse_Utc_Time(req.get_param_value(name),
                                    std::string("parameter '") + name + "'");
    } catch (const gdop::Input_Error& e) {
        throw Refusal{400, e.what()};
    }
}

// The shorter text is for errors placed in the file at path. An empty path is ruled out first, or
// it would match an error that carries no file name.
std::string Without_Position(const gdop::Input_Error& e, const std::string& path) {
    return !path.empty() && e.at().file == path ? e.Local() : e.what();
}

bool Is_Loopback(const std::string& address) {
    in_addr a{};
    return address == "localhost" || address == "::1" ||
           (inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127);
}

std::string Host_Name(const std::string& host) {
    // For "[::1]:8080" the bracket is at 4, so 3 characters from 1 give "::1". Without brackets
    // the name ends at the colon, or at the end when there is no port.
    if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

}  // namespace gdop_serve
