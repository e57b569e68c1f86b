/*
 * Keeps the application object alive while runProgram runs, and returns its result as the exit
 * status.
 */
#include "app/Application.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    app::Application application(argc, argv);
    return app::runProgram();
}
