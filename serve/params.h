// params -- the checks of a request's query and headers: every parameter
// named once and known, numbers finite and decimal, and the refusal that
// names the parameter at fault.
#pragma once

#include <httplib.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "gdop/keys.hpp"
#include "gdop/types.hpp"

namespace gdop_serve {

// A refusal: HTTP status and the message for the client.
struct Refusal {
    int status;
    std::string message;
};

// Send_Error -- res as {"error": message} with the given status.
void Send_Error(httplib::Response& res, int status, const std::string& message);

// Check_Names -- throws a 400 Refusal unless every parameter of req is one
// of known and given once.
void Check_Names(const httplib::Request& req, std::initializer_list<const char*> known);

// Number -- the finite decimal number (sign, digits, point, exponent; no
// hex, no inf or nan) of parameter name, or fallback when the parameter is
// absent and a fallback is given; a 400 Refusal naming the parameter
// otherwise.
double Number(const httplib::Request& req, const char* name,
              const std::optional<double>& fallback = std::nullopt);

// Key_Range -- the range [lo, hi] the scenario reader accepts for key in a
// table of group g (the map's "lon_min_deg"), so that the API refuses what
// the engine would. Throws std::logic_error for a key the table lacks.
std::array<double, 2> Key_Range(gdop::Key_Group g, const char* key);

// Require_In -- a 400 Refusal "parameter 'name': outside [lo, hi], got x"
// unless lo <= x <= hi.
void Require_In(double x, const char* name, double lo, double hi);

// Require -- a 400 Refusal "parameter 'name': what" unless ok.
void Require(bool ok, const char* name, const std::string& what);

// Time_Param -- the UTC time (s since 1970, ISO 8601 in the query) of
// parameter name, or fallback when it is absent; a 400 Refusal naming the
// parameter when it does not read.
std::optional<double> Time_Param(const httplib::Request& req, const char* name,
                                 const std::optional<double>& fallback);

// Without_Position -- the engine's message without the server's file name
// path and the position in the TOML the server wrote from the request, which
// the client never saw ("key 'k': ..."); the whole message for a fault of
// another file.
std::string Without_Position(const gdop::Input_Error& e, const std::string& path);

// Is_Loopback -- whether address names this machine only: localhost, ::1
// or an IPv4 address in 127.0.0.0/8 (not a name that merely starts so).
bool Is_Loopback(const std::string& address);

// Host_Name -- the name of a Host header, without the port and brackets.
std::string Host_Name(const std::string& host);

}  // namespace gdop_serve
