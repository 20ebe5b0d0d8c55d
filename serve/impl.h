// impl -- the server's state and its request handlers, shared by server.cpp
// (the routes and httplib's settings) and routes.cpp (the handlers).
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "buffers.h"
#include "gdop/engine.hpp"
#include "jobs.h"
#include "render.h"
#include "server.h"
#include "transport.h"

namespace gdop_serve {

// One scenario with its engine and its JSON forms, replaced whole by PUT.
// When satellites move, the engine is prepared at the scenario's epoch
// (epoch_utc, else the window's start, else the first time every
// trajectory covers) and window holds the epochs of [time]'s window.
struct Loaded {
    std::shared_ptr<const gdop::Engine> engine;
    std::string json, points;
    bool moves = false;
    double epoch_utc_s = 0.0;
    std::vector<double> window;
};

// Load -- s with its engine and JSON forms; throws gdop::Input_Error as the
// engine does.
std::shared_ptr<const Loaded> Load(gdop::Scenario s);

// Target_Of -- the target of an ellipse, timeline or simulation request:
// lon_deg, lat_deg and probability, each defaulting to the scenario's
// [ellipse]; a 400 Refusal naming the parameter.
gdop::Target Target_Of(const httplib::Request& req, const gdop::Scenario& s);

struct Server::Impl {
    Options opt;
    Http_Server http;
    std::mutex mu;
    std::shared_ptr<const Loaded> loaded;
    std::string coastlines, warning;
    Jobs jobs;
    Answer_Budget budget;
    Space_Pool spaces;   // the maps' answers, kept between requests
    int listening = -1;  // the listening socket, once bound

    explicit Impl(const Options& o);
    std::shared_ptr<const Loaded> Current();

    // server.cpp: the routes and httplib's limits.
    void Routes();
    void Settings();
    // Refuses before any body is read: a body on any request but PUT
    // /api/scenario and POST /api/locate, a declared length past the limit, a Host that is not
    // one loopback name (on a loopback address) or not one Host at all.
    bool Refused_Early(const httplib::Request& req, httplib::Response& res) const;

    // routes.cpp: the handlers. Each throws Refusal, Body_Error or
    // gdop::Input_Error on a request it cannot answer.
    void Get_Scenario(const httplib::Request& req, httplib::Response& res);
    void Put_Scenario(const std::string& body, httplib::Response& res);
    void Get_Points(const httplib::Request& req, httplib::Response& res);
    void Get_Map(const httplib::Request& req, httplib::Response& res);
    void Get_Map_Tiff(const httplib::Request& req, httplib::Response& res);
    void Get_Ellipse(const httplib::Request& req, httplib::Response& res);
    void Get_Ellipse_File(const httplib::Request& req, httplib::Response& res);
    void Get_Timeline(const httplib::Request& req, httplib::Response& res);
    // simulate.cpp
    void Get_Simulate(const httplib::Request& req, httplib::Response& res);
    // locate.cpp: body is the measurement file's text.
    void Post_Locate(const httplib::Request& req, const std::string& body, httplib::Response& res);

    // The view of a map request: its area, checked, and whether a binary
    // form was asked for, and which.
    struct View {
        gdop::Area area;
        bool binary = false;
        Binary_Form form = Binary_Form::kMask;
        double nodes = 0.0;
    };
    View View_Of(const httplib::Request& req, const Loaded& l) const;
    // Map_Answer -- the view v's map rendered by render into a body (by
    // Map_Binary_Writer as it is computed when render is null), sent as
    // res's body of type. Map and body are built in a space kept between
    // requests; the map is computed and rendered in a worker's place, and
    // bytes_per_node (what the map and its body take, at most) of the
    // answer budget, or the space's bytes when more, are held from before
    // the computation until the answer is sent.
    void Map_Answer(const httplib::Request& req, httplib::Response& res, const Loaded& l,
                    const View& v, double bytes_per_node, const char* type,
                    const std::function<void(const gdop::Map&, std::string&)>& render);
    // Map_Streamed -- Map_Answer's binary form, sent while it is computed.
    void Map_Streamed(httplib::Response& res, const std::shared_ptr<const gdop::Engine>& engine,
                      const View& v, const std::shared_ptr<Answer_Space>& space,
                      Answer_Budget::Hold hold, const char* type);
    // Spread_Of -- the threads v's map may use; Options_Of -- the engine's
    // options for threads threads and the flag cancel.
    static int Spread_Of(const View& v);
    static gdop::Run_Options Options_Of(const std::atomic<bool>& cancel, int threads);
    std::shared_ptr<const gdop::Engine> Engine_At(const httplib::Request& req,
                                                  const Loaded& l) const;
    gdop::Ellipse Ellipse_Of(const httplib::Request& req, const Loaded& l);
    gdop::Time_Settings Window_Of(const httplib::Request& req, const gdop::Scenario& s) const;
};

}  // namespace gdop_serve
