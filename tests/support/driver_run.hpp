#pragma once
// One run of the headless driver over a batch of requests, as a page would send them.
#include <vector>

#include "support/child_process.hpp"
#include "util/json.hpp"

namespace murlowen::testing {

// A request line: {"id", "cmd", "args"}.
util::Json driver_request(int id, const std::string& cmd, util::Json args = util::Json::object());

// Starts murlowen-driver with `options`, writes `requests` one a line, closes its input and
// returns every JSON line it wrote (answers and events), in order. A run that does not end with
// status 0 fails the test.
std::vector<util::Json> run_driver(const ChildOptions& options,
                                   const std::vector<util::Json>& requests);

}  // namespace murlowen::testing
