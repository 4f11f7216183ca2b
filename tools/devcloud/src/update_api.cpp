/*
 * Registers the updater's check route and the package download route it points to. The check asks
 * the state for a release newer than the caller's version and answers with a JSON description or
 * 204. The download serves that release's stored package bytes with the release's own delivery
 * settings.
 */
#include "update_api.hpp"

#include <httplib.h>

namespace devcloud {
namespace {

// The download address on the host the updater asked, so it passes the same allow-list.
std::string baseUrl(const httplib::Request& request) {
    // The Host header is used as sent. Without one, the local address is used, bracketed when it
    // contains ':', so ::1 on port 3030 becomes "[::1]:3030".
    std::string host = request.get_header_value("Host");
    if (host.empty()) {
        host = request.local_addr.find(':') != std::string::npos ? "[" + request.local_addr + "]"
                                                                 : request.local_addr;
        host += ":" + std::to_string(request.local_port);
    }
    return "http://" + host;
}

}  // namespace

void addUpdateRoutes(Router& router, CloudState& state) {
    using Params = Router::Params;

    router.add("GET", "/api/updates/([^/]+)/([^/]+)/([^/]+)",
               [&state](const httplib::Request& request, const Params& params) {
                   // Params are target, architecture and current version, in the order of the
                   // pattern's groups.
                   const Release* release = state.newerRelease(params[0], params[1], params[2]);
                   // Nothing newer: a 204 with an empty body.
                   if (!release) {
                       Reply none;
                       none.status = 204;
                       return none;
                   }
                   json answer = {{"version", release->version},
                                  {"url", baseUrl(request) + "/downloads/" + release->id + "/" +
                                              release->filename},
                                  {"signature", release->signatureBase64}};
                   if (release->notes) answer["notes"] = *release->notes;
                   if (release->pubDate) answer["pub_date"] = *release->pubDate;
                   return jsonReply(answer);
               });

    router.add("GET", "/downloads/([^/]+)/([^/]+)",
               [&state](const httplib::Request&, const Params& params) {
                   const Release* release = state.release(params[0]);
                   // The file name must equal the release's own, so a wrong name gets the same 404
                   // as an unknown id.
                   if (!release || release->filename != params[1])
                       throw HttpError(404, "unknown package");
                   Reply reply;
                   reply.contentType = "application/octet-stream";
                   // Only the shared pointer is copied, not the package bytes. Any delivery
                   // shaping stored on the release is applied.
                   reply.sharedBody = release->package;
                   reply.delivery = release->delivery;
                   return reply;
               });
}

}  // namespace devcloud
