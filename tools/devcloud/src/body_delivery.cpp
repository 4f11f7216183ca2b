/*
 * Turns a Reply into an httplib response. A plain reply is handed over whole, while every other
 * delivery streams from a shared body through a Stream. Its writePiece() sends one piece per
 * provider call and waits on the pause between pieces; reaching the limit or a failed pause ends
 * the connection.
 */
#include "body_delivery.hpp"

#include <httplib.h>

#include <algorithm>
#include <memory>

namespace devcloud {
namespace {

struct Stream {
    std::shared_ptr<const std::string> body;
    Delivery delivery;
    Pause pause;

    // Writes the next piece from `offset`, up to `limit`; false to end the connection.
    bool writePiece(size_t offset, size_t limit, httplib::DataSink& sink) const {
        if (offset >= limit) return false;
        // There is no wait before the first piece, and a failed pause (the server stopping) ends
        // the answer.
        if (offset > 0 && delivery.intervalMs > 0 &&
            !pause(std::chrono::milliseconds(delivery.intervalMs))) {
            return false;
        }
        // chunkBytes 0 sends the rest in one piece.
        const size_t piece = delivery.chunkBytes == 0
                                 ? limit - offset
                                 : std::min(delivery.chunkBytes, limit - offset);
        return sink.write(body->data() + offset, piece);
    }
};

}  // namespace

void deliver(Reply reply, httplib::Response& response, Pause pause) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    const Delivery delivery = reply.delivery;
    const bool plain = !delivery.omitLength && delivery.chunkBytes == 0 && !delivery.cutAfter;
    // A plain reply with neither body nor content type sets no content at all.
    if (plain && !reply.sharedBody) {
        if (!reply.body.empty() || !reply.contentType.empty())
            response.set_content(reply.body, reply.contentType);
        return;
    }
    // The body is shared so that each provider call, which runs after this function returns, still
    // reaches it.
    auto body = reply.sharedBody ? std::move(reply.sharedBody)
                                 : std::make_shared<const std::string>(std::move(reply.body));
    auto stream = std::make_shared<Stream>(Stream{std::move(body), delivery, std::move(pause)});
    const size_t size = stream->body->size();
    if (delivery.cutAfter) {
        // Announce more than is ever sent: the whole body when the cut falls inside it, else a
        // little more than the body.
        const size_t sent = std::min(*delivery.cutAfter, size);
        // Example: a 1000-byte body cut after 400 announces 1000 and sends 400; cut after 1500, it
        // sends all 1000 and announces 1064. writePiece returns false at sent, which ends the
        // connection short of the announced length.
        const size_t announced = sent < size ? size : size + 64;
        response.set_content_provider(
            announced, reply.contentType,
            [stream, sent](size_t offset, size_t, httplib::DataSink& sink) {
                return stream->writePiece(offset, sent, sink);
            });
        return;
    }
    if (delivery.omitLength) {
        response.set_chunked_content_provider(
            reply.contentType, [stream, size](size_t offset, httplib::DataSink& sink) {
                // The chunked stream is ended explicitly with done() once the whole body is out.
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                return stream->writePiece(offset, size, sink);
            });
        return;
    }
    // Slow pieces with a known length: the announced size is the full body.
    response.set_content_provider(size, reply.contentType,
                                  [stream, size](size_t offset, size_t, httplib::DataSink& sink) {
                                      return stream->writePiece(offset, size, sink);
                                  });
}

}  // namespace devcloud
