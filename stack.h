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

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Node {
    void* data;        /* the payload handed to push, possibly null */
    struct Node* next; /* the node below, null in the bottom node */
} StackNode;

/* Returns the new handle with data on top; if no node can be allocated,
 * returns stack unchanged and data is not stored. */
StackNode* push(StackNode* stack, void* data);

/* Releases the top node (never its payload) and returns the handle below it;
 * the empty stack yields the empty stack. */
StackNode* pop(StackNode* stack);

/* Returns the top payload, or null for the empty stack (or a null payload). */
void* top(const StackNode* stack);

/* Releases every node (no payload); afterwards the caller sets its handle to
 * null, since the one it passed now points at released memory. */
void clearStack(StackNode* stack);

#ifdef __cplusplus
}
#endif

#endif
