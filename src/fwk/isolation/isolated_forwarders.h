// Isolated plugins: the forwarding entry points, libffi closures that
// reach one link of one isolated plugin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "isolation_protocol.h"

namespace qxacs::isolation {

class Library;
struct Forwarder;

// Held by a fork from prepare to the end, and by every change of what a
// forwarder is bound to or of a library's count of users.
extern std::mutex gBindMutex;

// A forwarder of `shape` (a send, rights or destroy) bound to the link
// numbered `link` of `library`, or null when there is no memory for one.
Forwarder *bindForwarder(Shape shape, Library *library, size_t link);

// The address a caller calls.
void *entryOf(const Forwarder *forwarder);

// Keeps `forwarder` in `bound`, under gBindMutex.
void keepBound(std::vector<Forwarder *> &bound, Forwarder *forwarder);

// Calls through each of `bound` fail from now on; they go back to be
// bound again, and `bound` is emptied.
void unbindAll(std::vector<Forwarder *> &bound);

// The free entry points: the copies the framework made of the answers.
void free8(char *response);
void freeW(uint16_t *response);

}  // namespace qxacs::isolation
