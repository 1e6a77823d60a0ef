// zvsign: signs a file with a vendor private key.
//   zvsign --key KEY.pem [--form B|T|older-B|older-T] [--developer] INPUT OUTPUT
// Exit codes follow the signature check's table: 0 success, 1 input not found, 2 input not
// readable, 4 bad arguments, 5 signing failed, 6 the input already carries a trailer,
// 12 writing failed, 14 the key file does not load.
#include "Signer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

int usage()
{
    std::cerr << "usage: zvsign --key KEY.pem [--form B|T|older-B|older-T] [--developer] INPUT OUTPUT\n";
    return 4;
}

} // namespace

int main(int argc, char** argv)
{
    std::string keyPath;
    std::string form = "B";
    bool developer = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--key" && i + 1 < argc) {
            keyPath = argv[++i];
        } else if (argument == "--form" && i + 1 < argc) {
            form = argv[++i];
        } else if (argument == "--developer") {
            developer = true;
        } else if (!argument.empty() && argument[0] == '-') {
            return usage();
        } else {
            files.push_back(argument);
        }
    }
    if (keyPath.empty() || files.size() != 2 ||
        (form != "B" && form != "T" && form != "older-B" && form != "older-T")) {
        return usage();
    }
    struct stat info {};
    if (stat(files[0].c_str(), &info) != 0) {
        std::cerr << "zvsign: " << files[0] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::cerr << "zvsign: cannot read " << files[0] << "\n";
        return 2;
    }
    zvsign::Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zvsign::Key key;
    try {
        key = zvsign::loadPrivateKey(keyPath);
    } catch (const std::exception& error) {
        std::cerr << "zvsign: " << error.what() << "\n";
        return 14;
    }
    zvsign::Bytes signedFile;
    try {
        if (form == "older-B" || form == "older-T") {
            signedFile = zvsign::signOlder(content, key.get(), form.back());
        } else {
            if (zvsign::hasTrailer(content)) {
                std::cerr << "zvsign: " << files[0] << " already carries a signature trailer\n";
                return 6;
            }
            zvsign::TrailerOptions options;
            options.form = form[0];
            options.keyLetter = developer ? 'D' : 'P';
            signedFile = zvsign::signTrailer(content, key.get(), options);
        }
    } catch (const std::exception& error) {
        std::cerr << "zvsign: " << error.what() << "\n";
        return 5;
    }
    // Written beside the output and renamed over it, so a reader never sees half a file.
    const std::string temporary = files[1] + ".zvsign-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(signedFile.data()), static_cast<std::streamsize>(signedFile.size()));
        if (!out.flush()) {
            std::cerr << "zvsign: cannot write " << temporary << "\n";
            std::remove(temporary.c_str());
            return 12;
        }
    }
    // The input's permission bits without group or other write (a signed module stays executable).
    chmod(temporary.c_str(), info.st_mode & 0755);
    if (std::rename(temporary.c_str(), files[1].c_str()) != 0) {
        std::cerr << "zvsign: cannot write " << files[1] << ": " << std::strerror(errno) << "\n";
        std::remove(temporary.c_str());
        return 12;
    }
    return 0;
}
