// What the Z39.50 messages that crossed a proxy carried: the requests of the
// client and the records in the server's answers, with the syntax each
// record came in. Read from the bytes StallProxy kept, by YAZ's decoder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stallproxy.h"

namespace zoomtest {

struct WireTally {
    int searches = 0;     ///< search requests
    int presents = 0;     ///< present requests
    int records = 0;      ///< records in search and present responses
    int piggybacked = 0;  ///< of them, those in search responses
    /// Records by the syntax they came in, as YAZ names it ("USmarc",
    /// "SUTRS"); "diagnostic" for a diagnostic in a record's place.
    std::map<std::string, int> syntaxes;
    /// What could not be read as Z39.50; empty when everything could.
    std::string error;
};

/// \brief Reads every message of every connection.
WireTally TallyZ3950(const std::vector<StallProxy::Crossed>& traffic);

}  // namespace zoomtest
