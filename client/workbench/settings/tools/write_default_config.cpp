// Writes the default Bin/Config.xml that ships in resources/Bin/:
//   write_default_config <file>
// The file is produced by TMoon itself, so it is exactly what the options
// dialog would write; the settings tests check the shipped copy against it.
#include <cstdio>
#include <exception>

#include "client/workbench/settings/config.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    try {
        drovi::TMoon doc;
        doc.SetXml(drovi::config::DefaultConfigXml());
        if (!doc.SaveToFile(argv[1])) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
