// Isolated plugins: the fixed table of forwarding entry points.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "isolation.h"
#include "isolation_protocol.h"

namespace qxacs::isolation {

class Library;

// What a forwarding entry point is bound to.
struct Binding {
  Library *library;
  size_t link;
};

// The kinds of forwarding entry points: the entry points with a context.
enum Bound { kBoundSend8, kBoundSendW, kBoundRights, kBoundDestroy, kBoundKinds };

extern std::mutex gBindMutex;
extern const std::array<std::array<void *, kForwarders>, kBoundKinds> kForwarderTable;

int boundKind(Shape shape);

int bind(int kind, Binding *binding);

void unbind(int kind, int slot);

void free8(char *response);
void freeW(uint16_t *response);

}  // namespace qxacs::isolation
