/*
 * Hands the command line to playGame and returns its result as exit status.
 */
#include "game.h"

int main(int argc, char** argv)
{
    return playGame(argc, argv);
}
