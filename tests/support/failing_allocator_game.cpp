// duplicate_game whose allocation number DUPLICATE_GAME_FAILING_ALLOCATION
// (1 for the first) fails: operator new throws, or gives null where asked
// not to throw, and malloc gives null. Says on standard error, at the end,
// when the game made fewer allocations than that.
#include "game.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the allocator's only state
unsigned long failing = 0; // 0: none fails
unsigned long made = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

bool failNow()
{
    return failing != 0 && ++made == failing;
}

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the names --wrap gives
extern "C" {
void* __real_malloc(std::size_t size);
void* __wrap_malloc(std::size_t size)
{
    return failNow() ? nullptr : __real_malloc(size);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

void* operator new(std::size_t size)
{
    void* block = failNow() ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    return failNow() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t /*unused*/) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t /*unused*/) noexcept
{
    std::free(block);
}

int main(int argc, char** argv)
{
    const char* setting = std::getenv("DUPLICATE_GAME_FAILING_ALLOCATION");
    failing = setting != nullptr ? std::strtoul(setting, nullptr, 10) : 0;
    const int status = playGame(argc, argv);
    if (failing != 0 && made < failing) {
        std::fprintf(stderr, "allocation %lu not reached\n", failing);
    }
    return status;
}
