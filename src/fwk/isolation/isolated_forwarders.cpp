// Isolated plugins: the forwarding entry points and their bindings.
#include "isolated_forwarders.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "isolated_library.h"
#include "report/reason.h"

namespace qxacs::isolation {

// A fixed table per kind of entry point: one forwarder binds one link.

std::mutex gBindMutex;

namespace {

std::array<std::array<std::atomic<Binding *>, kForwarders>, kBoundKinds> gBound{};

Answer forward(int kind, size_t slot, int32_t count, const void *vector) {
  Binding *binding = gBound[kind][slot].load(std::memory_order_acquire);
  if (binding == nullptr) {
    reason::fail("an isolated plugin's entry point called after its unload");
    return {};
  }
  return binding->library->call(binding->link, count, static_cast<const void *const *>(vector));
}

template <size_t N>
char *send8(int32_t count, char **vector) {
  return static_cast<char *>(forward(kBoundSend8, N, count, vector).text);
}
template <size_t N>
uint16_t *sendW(int32_t count, uint16_t **vector) {
  return static_cast<uint16_t *>(forward(kBoundSendW, N, count, vector).text);
}
template <size_t N>
uint32_t rights(int32_t count, char **vector) {
  const Answer answer = forward(kBoundRights, N, count, vector);
  return answer.ok ? answer.value : 7;
}
template <size_t N>
void destroy() {
  (void)forward(kBoundDestroy, N, 0, nullptr);
}

template <size_t... N>
constexpr std::array<std::array<void *, kForwarders>, kBoundKinds> makeForwarders(
    std::index_sequence<N...>) {
  return {{{reinterpret_cast<void *>(&send8<N>)...},
           {reinterpret_cast<void *>(&sendW<N>)...},
           {reinterpret_cast<void *>(&rights<N>)...},
           {reinterpret_cast<void *>(&destroy<N>)...}}};
}

}  // namespace

// The copies the framework made of the helper's answers.
void free8(char *response) { std::free(response); }
void freeW(uint16_t *response) { std::free(response); }

const std::array<std::array<void *, kForwarders>, kBoundKinds> kForwarderTable =
    makeForwarders(std::make_index_sequence<kForwarders>{});

int boundKind(Shape shape) {
  switch (shape) {
    case Shape::kSend8:
      return kBoundSend8;
    case Shape::kSendW:
      return kBoundSendW;
    case Shape::kRights:
      return kBoundRights;
    case Shape::kDestroy:
      return kBoundDestroy;
    case Shape::kFree8:
    case Shape::kFreeW:
      break;
  }
  return -1;
}

// A free forwarder bound to `binding`, or -1 when all are taken.
int bind(int kind, Binding *binding) {
  std::lock_guard lock(gBindMutex);
  for (size_t slot = 0; slot < kForwarders; ++slot) {
    if (gBound[kind][slot].load(std::memory_order_relaxed) == nullptr) {
      gBound[kind][slot].store(binding, std::memory_order_release);
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void unbind(int kind, int slot) {
  std::lock_guard lock(gBindMutex);
  gBound[kind][slot].store(nullptr, std::memory_order_release);
}

}  // namespace qxacs::isolation
