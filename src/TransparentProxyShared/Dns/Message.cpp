// The parts of Message that are neither decoding nor encoding.

#include "TransparentProxyShared/Dns/Message.hpp"

namespace TransparentProxyShared {

Message::~Message()
{
    // A decoded message repeats a few names in many records; dropping each on its own would
    // take one atomic step per record.
    DomainName::Release release;
    for (Question& question : questions) {
        release.add(question.name);
    }
    for (auto* section : {&answers, &authorities, &additional}) {
        for (ResourceRecord& record : *section) {
            release.add(record.fields().name);
            if (auto* alias = record.as<AliasRecord>()) {
                release.add(alias->canonicalName);
            } else if (auto* pointer = record.as<PointerRecord>()) {
                release.add(pointer->destination);
            } else if (auto* service = record.as<ServiceRecord>()) {
                release.add(service->server);
            } else if (auto* authority = record.as<StartOfAuthorityRecord>()) {
                release.add(authority->mname);
                release.add(authority->rname);
            }
        }
    }
}

} // namespace TransparentProxyShared
