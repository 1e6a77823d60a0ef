// A stand-in caller for the privileged tests: `helper_test_caller <service> <method> [text]`
// connects to the service (under OV_ROOT), makes one call and prints "ok <JSON value>" (exit 0)
// or "failed <code> <message>" (exit 3); wrong arguments exit 2.

#include "Platform/XPC/Connection.hpp"

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: helper_test_caller <service> <method> [text]\n";
        return 2;
    }
    auto connection = Platform::XPC::Connection::toService(argv[1]);
    connection->resume();
    auto arguments = Platform::XPC::Payload::array();
    if (argc == 4) {
        arguments.push_back(argv[3]);
    }
    Platform::XPC::CallOptions options;
    options.timeout = std::chrono::seconds(10);
    const auto outcome = connection->callAndWait(argv[2], arguments, options);
    connection->invalidate();
    if (outcome.ok()) {
        std::cout << "ok " << outcome.value().dump() << std::endl;
        return 0;
    }
    std::cout << "failed " << outcome.failure().code << " " << outcome.failure().message << std::endl;
    return 3;
}
