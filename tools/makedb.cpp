// makedb SCRIPT.sql... DATABASE: makes a new database file from SQL scripts, run in order.

#include "data/DatabaseScript.h"
#include "data/Error.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: makedb SCRIPT.sql... DATABASE\n"
                     "Makes DATABASE (which must not exist) and runs the scripts in order.\n";
        return 2;
    }
    const std::vector<std::string> scripts(argv + 1, argv + argc - 1);
    try {
        data::createDatabase(argv[argc - 1], scripts);
    } catch (const data::Error& e) {
        std::cerr << "makedb: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
