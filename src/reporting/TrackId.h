#pragma once
// The run's track id from the product web host, or a local one made from the product id,
// the time and a random number when the service gives none. Kept for the whole process.
#include <string>

// Asks the service (GET "/api/v1/prodweb/trk?pid=ID&os=Windows", 10 s) and keeps the answer.
std::string QueryTrackId(const std::string& productId);
// The id the last query kept; empty before.
std::string CurrentTrackId();
// The track id inside an answer: after "code":0, the text of "data":"..."; empty otherwise.
std::string TrackIdFromAnswer(const std::string& answer);
