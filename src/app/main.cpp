/*
 * Entry point that hands the arguments and exit code through AppMain::main.
 */
#include "AppMain.h"

int main(int argc, char** argv)
{
    return AppMain::main(argc, argv);
}
