/* A last-in-first-out stack of untyped payload pointers, kept as a singly
 * linked list of heap nodes. A stack is nothing but the pointer to its top
 * node (its handle); the null handle is the empty stack. Nodes belong to the
 * stack; payloads belong to the caller and are never read or released here.
 *
 *     StackNode* stack = NULL;
 *     stack = push(stack, &value);
 *     int* seen = (int*)top(stack);
 *     stack = pop(stack);
 *     clearStack(stack);
 *     stack = NULL;
 */
#ifndef STACK_H
#define STACK_H

#include <stddef.h>

/* Dropping what push or pop returns loses the stack (or keeps a released
 * node), so compilers that can are asked to warn. */
#if defined(__GNUC__) || defined(__clang__)
#define STACK_MUST_USE_RESULT __attribute__((warn_unused_result))
#else
#define STACK_MUST_USE_RESULT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Node {
    void* data;        /* the payload handed to push, possibly null */
    struct Node* next; /* the node below, null in the bottom node */
} StackNode;

/* Returns the stack with data on top, or stack unchanged if no node fits in memory. */
STACK_MUST_USE_RESULT StackNode* push(StackNode* stack, void* data);

/* Releases the top node (never its payload) and returns the rest; empty stays empty. */
STACK_MUST_USE_RESULT StackNode* pop(StackNode* stack);

/* Returns the top payload, or null for the empty stack (as for a null payload). */
void* top(StackNode* stack);

/* Releases every node and no payload; the caller then sets its handle to null. */
void clearStack(StackNode* stack);

#ifdef __cplusplus
}
#endif

#endif
