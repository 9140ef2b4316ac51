// The stack against a watched allocator: this executable is linked with
// malloc and free wrapped, so each test sees exactly which blocks the stack
// takes and gives back, and can make the next allocation fail.
#include "stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's --wrap names
extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* block);

namespace {
struct Allocator {
    bool failNext = false;
    std::size_t lastSize = 0;
    std::set<void*> live;
    std::vector<void*> freed;
};
// The wrapped allocator can reach nothing but global state.
Allocator allocator; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

extern "C" void* __wrap_malloc(std::size_t size)
{
    if (allocator.failNext) {
        allocator.failNext = false;
        return nullptr;
    }
    void* block = __real_malloc(size);
    allocator.lastSize = size;
    allocator.live.insert(block);
    return block;
}

extern "C" void __wrap_free(void* block)
{
    if (block != nullptr) {
        allocator.freed.push_back(block);
        allocator.live.erase(block);
    }
    __real_free(block);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

class StackTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        allocator = Allocator{};
    }
};

// Payloads are pushed in order; the stack must give them back newest first
// and take one node-sized block for each.
struct Sequence {
    const char* name;
    std::vector<int> payloads; // index into values; -1 pushes a null payload
};

void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

int* values()
{
    static int payloads[3] = {10, 20, 30};
    return payloads;
}

void* payloadFor(int index)
{
    return index < 0 ? nullptr : &values()[index];
}

class StackSequenceTest : public StackTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(StackSequenceTest, givesPayloadsBackNewestFirstAndReleasesEachNode)
{
    const std::vector<int>& payloads = GetParam().payloads;
    StackNode* stack = nullptr;
    for (int payload : payloads) {
        StackNode* before = stack;
        stack = push(stack, payloadFor(payload));
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->next, before);
        EXPECT_EQ(allocator.lastSize, sizeof(StackNode));
        EXPECT_EQ(top(stack), payloadFor(payload));
    }
    EXPECT_EQ(allocator.live.size(), payloads.size());

    for (auto payload = payloads.rbegin(); payload != payloads.rend(); ++payload) {
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(top(stack), payloadFor(*payload));
        stack = pop(stack);
    }
    EXPECT_EQ(stack, nullptr);
    EXPECT_TRUE(allocator.live.empty());

    // The emptied stack stays safe to use and releases nothing more.
    const std::size_t releases = allocator.freed.size();
    EXPECT_EQ(top(stack), nullptr);
    EXPECT_EQ(pop(stack), nullptr);
    clearStack(stack);
    EXPECT_EQ(allocator.freed.size(), releases);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StackSequenceTest,
                         ::testing::Values(Sequence{"empty", {}}, Sequence{"oneNode", {0}},
                                           Sequence{"nullPayload", {-1}},
                                           Sequence{"nullBetweenOthers", {0, -1, 1}},
                                           Sequence{"three", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<Sequence>& row) {
                             return row.param.name;
                         });

// Callers keep the operations in pointers of exactly these types; one that
// does not compile here is a broken interface, not a failed test.
TEST_F(StackTest, operationsFitPointersOfTheirDeclaredTypes)
{
    StackNode* (*const pushOnto)(StackNode*, void*) = push;
    StackNode* (*const popFrom)(StackNode*) = pop;
    void* (*const topOf)(StackNode*) = top;
    void (*const clear)(StackNode*) = clearStack;

    StackNode* stack = pushOnto(nullptr, &values()[0]);
    stack = pushOnto(stack, &values()[1]);
    ASSERT_EQ(allocator.live.size(), 2U);
    EXPECT_EQ(topOf(stack), &values()[1]);
    stack = popFrom(stack);
    EXPECT_EQ(topOf(stack), &values()[0]);
    clear(stack);
    EXPECT_TRUE(allocator.live.empty());
}

TEST_F(StackTest, pushThatCannotAllocateReturnsTheStackUnchanged)
{
    StackNode* stack = push(nullptr, &values()[0]);
    ASSERT_NE(stack, nullptr);

    allocator.failNext = true;
    StackNode* after = push(stack, &values()[1]);

    EXPECT_EQ(after, stack);
    EXPECT_EQ(top(after), &values()[0]);
    EXPECT_EQ(after->next, nullptr);
    clearStack(after);
}

TEST_F(StackTest, pushOntoTheEmptyStackThatCannotAllocateStaysEmpty)
{
    allocator.failNext = true;
    EXPECT_EQ(push(nullptr, &values()[0]), nullptr);
    EXPECT_TRUE(allocator.live.empty());
}

TEST_F(StackTest, clearStackReleasesEveryNodeAndNoPayload)
{
    std::vector<void*> payloads;
    StackNode* stack = nullptr;
    for (int i = 0; i < 100; ++i) {
        payloads.push_back(__wrap_malloc(1)); // NOLINT(bugprone-reserved-identifier)
        stack = push(stack, payloads.back());
    }
    std::vector<const void*> nodes;
    for (const StackNode* node = stack; node != nullptr; node = node->next) {
        nodes.push_back(node);
    }
    ASSERT_EQ(nodes.size(), payloads.size());

    clearStack(stack);

    std::vector<const void*> freed(allocator.freed.begin(), allocator.freed.end());
    std::sort(freed.begin(), freed.end());
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(freed, nodes);
    for (void* payload : payloads) {
        EXPECT_EQ(allocator.live.count(payload), 1U);
        __wrap_free(payload); // NOLINT(bugprone-reserved-identifier)
    }
}

} // namespace
