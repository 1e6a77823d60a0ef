// The parts of Message that are neither decoding nor encoding.

#include "TransparentProxyShared/Dns/Message.hpp"

#include <type_traits>
#include <variant>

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
            // One dispatch per record for all of its names.
            std::visit(
                [&release](auto& kind) {
                    using Kind = std::decay_t<decltype(kind)>;
                    release.add(kind.name);
                    if constexpr (std::is_same_v<Kind, AliasRecord>) {
                        release.add(kind.canonicalName);
                    } else if constexpr (std::is_same_v<Kind, PointerRecord>) {
                        release.add(kind.destination);
                    } else if constexpr (std::is_same_v<Kind, ServiceRecord>) {
                        release.add(kind.server);
                    } else if constexpr (std::is_same_v<Kind, StartOfAuthorityRecord>) {
                        release.add(kind.mname);
                        release.add(kind.rname);
                    }
                },
                record.kind());
        }
    }
}

} // namespace TransparentProxyShared
