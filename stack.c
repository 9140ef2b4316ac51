/*
 * Pushes and pops at the head of a linked list, so neither walks it; only clearStack visits every
 * node.
 */
#include "stack.h"

#include <stdlib.h>

StackNode* push(StackNode* stack, void* data)
{
    StackNode* node = malloc(sizeof *node);
    if (node == NULL) {
        return stack;
    }
    node->data = data;
    node->next = stack;
    return node;
}

StackNode* pop(StackNode* stack)
{
    if (stack == NULL) {
        return NULL;
    }
    StackNode* below = stack->next;
    free(stack);
    return below;
}

void* top(StackNode* stack)
{
    return stack == NULL ? NULL : stack->data;
}

void clearStack(StackNode* stack)
{
    while (stack != NULL) {
        /* Saved first, because next cannot be read once the node is freed. */
        StackNode* below = stack->next;
        free(stack);
        stack = below;
    }
}
