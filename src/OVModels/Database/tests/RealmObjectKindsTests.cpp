// The object database's kinds of class and property on real files, reopened: named and UUID
// primary keys, optional keys, classes without a key, embedded classes, to-one links, maps,
// optional reals and UUIDs, and in-place changes that throw.

#include "OVModels/Database/Realm.hpp"

#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace OVModels;

// Objects are filled in while free, added inside Realm::write and, in most tests, looked up again
// through a new handle, so the checks rest on stored rows and not on the objects first built. The
// schemas decide how a class behaves: which property is its key, what its links point to and
// whether it is embedded in an owner. The fixture hands all of them to every open. Row counts and
// values that the setters would not produce go through short-lived SQLite connections of their
// own, which see and change committed data only.
class Server : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Server)
    Server() : ObjectBase(schema()) { }
    // Delegating first gives the object its schema, which setId needs. The key can be set here
    // because the object is still free.
    explicit Server(const std::string& id) : Server() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, entry, Entry, 1)
};

const ObjectSchema& Server::schema()
{
    static const ObjectSchema value{"Server", {{"id", PropertyType::text}, {"entry", PropertyType::text}}};
    return value;
}

// A class cannot hold an optional of itself as a data member, so the two Location properties are
// reached through accessors and the linked objects live elsewhere.
class Location : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Location)
    Location() : ObjectBase(schema()) { }
    explicit Location(const std::string& id) : Location() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::int64_t, load, Load, 1)
    OVAVREALM_PROPERTY(std::vector<std::string>, tags, Tags, 2)
    OVAVREALM_PROPERTY(std::optional<Location>, exitLocation, ExitLocation, 3)
    OVAVREALM_PROPERTY(std::optional<Location>, viaLocation, ViaLocation, 4)
    OVAVREALM_PROPERTY(std::vector<Server>, servers, Servers, 5)
    OVAVREALM_PROPERTY(std::optional<Support::UUID>, userId, UserId, 6)
};

const ObjectSchema& Location::schema()
{
    // No key is named, and objects of this class are looked up by "id". A link names its target as
    // text, which lets Location point to itself: calling its own schema() here would enter the
    // static's initialisation a second time. The flag after the type marks a property that may
    // have no value.
    static const ObjectSchema value{"Location",
        {{"id", PropertyType::text}, {"load", PropertyType::integer}, {"tags", PropertyType::textList},
            {"exitLocation", PropertyType::link, true, "Location"}, {"viaLocation", PropertyType::link, true, "Location"},
            {"servers", PropertyType::objectList, false, "Server"}, {"userId", PropertyType::uuid, true}}};
    return value;
}

// Keyed by "token", declared after nothing else.
class Token : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Token)
    Token() : ObjectBase(schema()) { }
    OVAVREALM_PROPERTY(std::string, token, Token, 0)
    OVAVREALM_PROPERTY(std::optional<Location>, cluster, Cluster, 1)
    OVAVREALM_PROPERTY(Platform::Date, validTill, ValidTill, 2)
};

const ObjectSchema& Token::schema()
{
    // The key has to be named, as this class has no "id" property to fall back on.
    static const ObjectSchema value{"Token",
        {{"token", PropertyType::text}, {"cluster", PropertyType::link, true, "Location"},
            {"validTill", PropertyType::date}},
        "token"};
    return value;
}

// No primary key.
class Endpoint : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Endpoint)
    Endpoint() : ObjectBase(schema()) { }
    explicit Endpoint(const std::string& address) : Endpoint() { setServerAddress(address); }
    OVAVREALM_PROPERTY(std::string, serverAddress, ServerAddress, 0)
    OVAVREALM_PROPERTY(std::optional<Support::UUID>, locationId, LocationId, 1)
    OVAVREALM_PROPERTY(std::vector<std::string>, ipsAddress, IpsAddress, 2)
};

const ObjectSchema& Endpoint::schema()
{
    // With no key, adding an equal Endpoint makes another row, and a lookup by key is refused with
    // invalidConfiguration.
    static const ObjectSchema value{"Endpoint",
        {{"serverAddress", PropertyType::text}, {"locationId", PropertyType::uuid, true},
            {"ipsAddress", PropertyType::textList}},
        ""};
    return value;
}

class Region : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Region)
    Region() : ObjectBase(schema()) { }
    explicit Region(const std::string& name) : Region() { setName(name); }
    OVAVREALM_PROPERTY(std::string, name, Name, 0)
};

const ObjectSchema& Region::schema()
{
    // The final flag makes the class embedded: its objects are stored only as part of an owner.
    // Region's owner is an Address, itself embedded in a Profile, so ownership goes two levels
    // deep.
    static const ObjectSchema value{"Region", {{"name", PropertyType::text}}, "", true};
    return value;
}

class Address : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Address)
    Address() : ObjectBase(schema()) { }
    explicit Address(const std::string& city) : Address() { setCity(city); }
    OVAVREALM_PROPERTY(std::string, city, City, 0)
    OVAVREALM_PROPERTY(std::optional<Region>, region, Region, 1)
};

const ObjectSchema& Address::schema()
{
    // The link to Region is declared just like one to an ordinary class. That the region belongs
    // to this address follows from Region's own schema.
    static const ObjectSchema value{
        "Address", {{"city", PropertyType::text}, {"region", PropertyType::link, true, "Region"}}, "", true};
    return value;
}

class Email : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Email)
    Email() : ObjectBase(schema()) { }
    explicit Email(const std::string& address) : Email() { setAddress(address); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0) // an ordinary property of an embedded class
    OVAVREALM_PROPERTY(std::string, address, Address, 1)
};

const ObjectSchema& Email::schema()
{
    // Since "id" is no key here, emails that leave it unset do not collide: the tests store three
    // such rows for one profile.
    static const ObjectSchema value{"Email", {{"id", PropertyType::text}, {"address", PropertyType::text}}, "", true};
    return value;
}

class Profile : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Profile)
    Profile() : ObjectBase(schema()) { }
    explicit Profile(const std::string& id) : Profile() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::optional<Address>, address, Address, 1)
    OVAVREALM_PROPERTY(std::vector<Email>, emails, Emails, 2)
    OVAVREALM_PROPERTY(TextMap, attributes, Attributes, 3)
    OVAVREALM_PROPERTY(std::optional<double>, score, Score, 4)
    OVAVREALM_PROPERTY(std::optional<bool>, verified, Verified, 5)
};

const ObjectSchema& Profile::schema()
{
    // The list and the map are not optional, as having no entries already says there are none. The
    // score and the flag are, so that a missing value differs from 0 or false.
    static const ObjectSchema value{"Profile",
        {{"id", PropertyType::text}, {"address", PropertyType::link, true, "Address"},
            {"emails", PropertyType::objectList, false, "Email"}, {"attributes", PropertyType::textMap},
            {"score", PropertyType::real, true}, {"verified", PropertyType::boolean, true}}};
    return value;
}

// An optional text key: no value is one key of its own.
class Message : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Message)
    Message() : ObjectBase(schema()) { }
    // The id may be nullopt, which is a valid key for this class and not a sign that the key is
    // still to be set.
    Message(std::optional<std::string> id, const std::string& body) : Message()
    {
        setMessageId(std::move(id));
        setBody(body);
    }
    OVAVREALM_PROPERTY(std::string, body, Body, 0)
    OVAVREALM_PROPERTY(std::optional<std::string>, messageId, MessageId, 1)
};

const ObjectSchema& Message::schema()
{
    // The key is the second property, so this class also shows that a key is found by its name and
    // not by its position.
    static const ObjectSchema value{
        "Message", {{"body", PropertyType::text}, {"messageId", PropertyType::text, true}}, "messageId"};
    return value;
}

class Event : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Event)
    Event() : ObjectBase(schema()) { }
    OVAVREALM_PROPERTY(Support::UUID, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
};

const ObjectSchema& Event::schema()
{
    // The key is a UUID, and lookups pass the UUID itself instead of its text.
    static const ObjectSchema value{"Event", {{"id", PropertyType::uuid}, {"name", PropertyType::text}}};
    return value;
}

// Runs the body and returns the code of the RealmError it throws. Exceptions of other types pass
// through and fail the test. The error is swallowed here, so a call placed inside Realm::write
// lets the write go on, while a call placed around it lets the error leave the write first.
template <class F> RealmError::Code errorOf(F&& body)
{
    try {
        body();
    } catch (const RealmError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no RealmError";
    // The function must return something. No test expects this code, so the caller's comparison
    // fails as well.
    return RealmError::Code::storage;
}

class RealmObjectKindsTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "kinds.realm"; }

    RealmConfiguration configuration() const
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = 1;
        // Classes reached only through an owner or a link, such as Region and Server, are listed
        // along with those looked up directly.
        configuration.objectTypes = {Server::schema(), Location::schema(), Token::schema(), Endpoint::schema(),
            Region::schema(), Address::schema(), Email::schema(), Profile::schema(), Message::schema(),
            Event::schema()};
        return configuration;
    }
    std::shared_ptr<Realm> open() const { return Realm::open(configuration()); }

    // Counts over a connection of its own, so it sees committed rows only: call it after the write
    // has returned. The name is quoted and joined into the text because SQL cannot bind a table
    // name. It may also be the table of a list or map, such as Endpoint_ipsAddress.
    std::int64_t count(const std::string& table) const
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        return database.execAndGet("SELECT count(*) FROM \"" + table + "\"").getInt64();
    }
    // Changes rows behind the back of the objects, and each statement commits by itself. Without
    // the create flag a missing file raises an exception instead of becoming a new empty database.
    void sql(const std::string& statement) const
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READWRITE);
        database.exec(statement);
    }

    TestSupport::TempRoot root;
};

TEST_F(RealmObjectKindsTest, NamedPrimaryKeyIsTheTablesKeyAndUpserts)
{
    {
        auto realm = open();
        realm->write([&] {
            Token token;
            token.setToken("t-1");
            token.setValidTill(Platform::Date{100.5});
            realm->add(token);
            Token again;
            again.setToken("t-1");
            again.setValidTill(Platform::Date{200.0});
            // The key is already stored, so this updates the row. Both handles then stand for the
            // same object, and after reopening the date is 200.0 and no longer 100.5.
            realm->add(again);
            EXPECT_TRUE(token.isSameObject(again));
        });
    }
    EXPECT_EQ(count("Token"), 1);
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("SELECT count(*) FROM pragma_table_info('Token') WHERE name = 'id'").getInt(), 0);
        // SQLite reports pk as the column's place in the primary key, counted from 1, with 0 for
        // columns outside it.
        EXPECT_EQ(database.execAndGet("SELECT pk FROM pragma_table_info('Token') WHERE name = 'token'").getInt(), 1);
    }
    auto realm = open();
    auto token = realm->object<Token>("t-1");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->validTill(), Platform::Date{200.0});
    EXPECT_FALSE(realm->object<Token>("t-2"));
    // A stored object keeps its key. Setting another one fails instead of moving or copying the
    // row.
    EXPECT_EQ(errorOf([&] { realm->write([&] { token->setToken("t-2"); }); }), RealmError::Code::primaryKeyChange);
    EXPECT_EQ(errorOf([&] { realm->object<Endpoint>("x"); }), RealmError::Code::invalidConfiguration);
}

TEST_F(RealmObjectKindsTest, LinkedFreeObjectsAreStoredOnceEachLoopsIncluded)
{
    {
        auto realm = open();
        realm->write([&] {
            Location shared("shared");
            Location a("a");
            a.setExitLocation(shared);
            a.setViaLocation(shared);
            Location loopA("loop-a");
            Location loopB("loop-b");
            loopA.setExitLocation(loopB);
            // loopB gets its link after loopA was pointed at it, so a link has to refer to the
            // object itself. A copy taken earlier would not lead back.
            loopB.setExitLocation(loopA);
            Location self("self");
            self.setViaLocation(self);
            Server server("s");
            // The same server fills two places in the list but is one object: after reopening the
            // list has two entries and the table one row.
            a.setServers({server, server});
            realm->add(a);
            realm->add(loopA);
            realm->add(self);
            // Only a was passed to add. The free object it links to is stored itself, not as a
            // copy, so the handle made here becomes a stored one.
            EXPECT_TRUE(shared.isStored());
            EXPECT_TRUE(loopB.isStored());
        });
    }
    // shared, a, loop-a, loop-b and self. shared is reached over two links and each loop comes
    // back to its start, yet no object is written twice.
    EXPECT_EQ(count("Location"), 5);
    EXPECT_EQ(count("Server"), 1);
    auto realm = open();
    auto a = realm->object<Location>("a");
    ASSERT_TRUE(a && a->exitLocation() && a->viaLocation());
    EXPECT_TRUE(a->exitLocation()->isSameObject(*a->viaLocation()));
    EXPECT_EQ(a->exitLocation()->id(), "shared");
    EXPECT_EQ(a->servers().size(), 2u);
    EXPECT_EQ(realm->object<Location>("loop-a")->exitLocation()->exitLocation()->id(), "loop-a");
    EXPECT_EQ(realm->object<Location>("self")->viaLocation()->id(), "self");
    EXPECT_FALSE(realm->object<Location>("shared")->exitLocation());
}

TEST_F(RealmObjectKindsTest, LinkIsClearedWhenItsTargetIsDeleted)
{
    {
        auto realm = open();
        realm->write([&] {
            Location entry("entry");
            Location exit("exit");
            entry.setExitLocation(exit);
            Token token;
            token.setToken("t");
            token.setCluster(entry);
            // Adding the token stores the whole chain, token to entry to exit.
            realm->add(token);
            EXPECT_EQ(token.cluster()->exitLocation()->id(), "exit");
            realm->remove(exit);
            // The link already reads as empty inside the same write, before anything is committed,
            // and entry itself stays.
            EXPECT_FALSE(entry.exitLocation());
        });
    }
    auto realm = open();
    EXPECT_FALSE(realm->object<Location>("entry")->exitLocation());
    auto token = realm->object<Token>("t");
    // The handle is copied out of the link first, because removing the object clears that link.
    auto cluster = *token->cluster();
    realm->write([&] { realm->remove(cluster); });
    EXPECT_FALSE(token->cluster());
    // Deletion does not travel backwards along a link: the token that pointed to the removed
    // location is kept.
    EXPECT_EQ(count("Token"), 1);
}

TEST_F(RealmObjectKindsTest, OptionalUUIDsAreUpperCaseTextAndAnyOtherTextIsAnError)
{
    // Written in lower case on purpose, so the check of the stored text shows that it is converted
    // to upper case.
    const auto id = *Support::UUID::fromString("0f8fad5b-d9cb-469f-a165-70867728950e");
    {
        auto realm = open();
        realm->write([&] {
            Location with("with");
            with.setUserId(id);
            realm->add(with);
            Location without("without");
            realm->add(without);
        });
    }
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("SELECT userId FROM Location WHERE id = 'with'").getString(),
            "0F8FAD5B-D9CB-469F-A165-70867728950E");
    }
    {
        auto realm = open();
        EXPECT_EQ(realm->object<Location>("with")->userId(), id);
        EXPECT_EQ(realm->object<Location>("without")->userId(), std::nullopt);
    }
    // Each entry is a piece of SQL, hence the inner quotes. The first three spell the right UUID
    // in lower case, in braces and without hyphens, and 42 and X'00' are not written as text at
    // all. Stored text is held to a stricter form than fromString, which takes lower case above.
    const char* invalid[] = {"'0f8fad5b-d9cb-469f-a165-70867728950e'", "'{0F8FAD5B-D9CB-469F-A165-70867728950E}'",
        "'0F8FAD5BD9CB469FA16570867728950E'", "''", "'not a uuid'", "42", "X'00'"};
    for (const char* stored : invalid) {
        SCOPED_TRACE(stored);
        sql(std::string("UPDATE Location SET userId = ") + stored + " WHERE id = 'with'");
        auto realm = open();
        auto location = realm->object<Location>("with");
        // The lookup before this must succeed. The bad value is reported only when its own
        // property is read, and the others stay readable.
        EXPECT_EQ(errorOf([&] { (void)location->userId(); }), RealmError::Code::invalidStoredValue);
        EXPECT_EQ(location->id(), "with");
    }
}

TEST_F(RealmObjectKindsTest, ClassWithoutKeyAppendsListsAndRemovesByRow)
{
    {
        auto realm = open();
        realm->write([&] {
            for (const char* address : {"one", "two", "three"}) {
                Endpoint endpoint(address);
                endpoint.setIpsAddress({std::string(address) + ".1", std::string(address) + ".2"});
                realm->add(endpoint);
            }
            Endpoint same("one"); // no key: a second row, not an update
            realm->add(same);
        });
    }
    auto realm = open();
    auto endpoints = realm->objects<Endpoint>();
    ASSERT_EQ(endpoints.size(), 4u);
    EXPECT_EQ(endpoints[1].serverAddress(), "two");
    EXPECT_EQ(endpoints[2].ipsAddress(), (std::vector<std::string>{"three.1", "three.2"}));
    // Both hold the address "one", but without a key equal contents do not make them the same
    // object.
    EXPECT_FALSE(endpoints[0].isSameObject(endpoints[3]));
    // A separate copy of the handle, used below to see what becomes of a handle whose row is
    // deleted.
    auto last = endpoints[3];
    realm->write([&] {
        realm->remove(endpoints[1]);
        realm->remove(last);
        Endpoint later("later"); // the deleted last row's number is not handed on
        realm->add(later);
    });
    // The handle must not come back to life as "later". Had the new row been given the deleted
    // row's number, this handle could have pointed at it.
    EXPECT_TRUE(last.isInvalidated());
    EXPECT_EQ(errorOf([&] { (void)last.serverAddress(); }), RealmError::Code::objectInvalidated);
    realm.reset();
    realm = open();
    std::vector<std::string> addresses;
    for (auto& endpoint : realm->objects<Endpoint>()) {
        addresses.push_back(endpoint.serverAddress());
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"one", "three", "later"}));
    // Three endpoints had two entries each, six in all. The two of "two" went with it, and the
    // second "one" and "later" never had any.
    EXPECT_EQ(count("Endpoint_ipsAddress"), 4);
}

TEST_F(RealmObjectKindsTest, EmbeddedObjectsLiveAndDieWithTheirOwner)
{
    {
        auto realm = open();
        realm->write([&] {
            Profile profile("p");
            Address address("Berlin");
            address.setRegion(Region("BE"));
            profile.setAddress(address);
            profile.setEmails({Email("a@x"), Email("b@x"), Email("c@x")});
            realm->add(profile);
        });
    }
    EXPECT_EQ(count("Address"), 1);
    EXPECT_EQ(count("Region"), 1);
    EXPECT_EQ(count("Email"), 3);
    auto realm = open();
    auto profile = *realm->object<Profile>("p");
    EXPECT_EQ(profile.address()->region()->name(), "BE");
    realm->write([&] {
        auto emails = profile.emails();
        // The email taken from the list is stored already, but its owner stays the same, so it may
        // be set again and keeps its row. Three rows less a and b, plus d, leave two.
        profile.setEmails({emails[2], Email("d@x")}); // keeps c, lets a and b go
        profile.setAddress(Address("Hamburg")); // the old address and its region go
    });
    EXPECT_EQ(count("Email"), 2);
    EXPECT_EQ(count("Address"), 1);
    // Berlin's region was owned through the address and went with it. Hamburg was given none.
    EXPECT_EQ(count("Region"), 0);
    std::vector<std::string> addresses;
    for (auto& email : profile.emails()) {
        addresses.push_back(email.address());
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"c@x", "d@x"}));
    // Removing the owner takes its list entries and its address along, with no separate calls for
    // them.
    realm->write([&] { realm->remove(profile); });
    EXPECT_EQ(count("Email"), 0);
    EXPECT_EQ(count("Address"), 0);
}

TEST_F(RealmObjectKindsTest, EmbeddedObjectsHaveOneOwnerAndAreNeverStoredAlone)
{
    auto realm = open();
    realm->write([&] {
        Profile first("first");
        first.setAddress(Address("A"));
        realm->add(first);
        Profile second("second");
        realm->add(second);
    });
    auto first = *realm->object<Profile>("first");
    auto second = *realm->object<Profile>("second");
    struct Case {
        const char* name;
        std::function<void()> misuse;
    };
    // The cases run in order against the same two profiles, so what one of them stores is there
    // for the next. Each must fail with the same code, whether the second owner is free or stored.
    const Case cases[] = {
        {"alone", [&] { Address address("x"); realm->add(address); }},
        {"a stored one to a free second owner",
            [&] {
                Profile third("third");
                third.setAddress(first.address());
                realm->add(third);
            }},
        {"a stored one to a stored second owner", [&] { second.setAddress(first.address()); }},
        {"a stored one into a stored second owner's list",
            [&] {
                // This first step is allowed: second gets an email of its own. Only handing that
                // list to first is refused.
                second.setEmails({Email("e")});
                first.setEmails(second.emails());
            }},
        {"one free object in two places",
            [&] {
                Email email("e");
                Profile third("third");
                // Neither the email nor its owner is stored yet, so the clash lies within a single
                // list.
                third.setEmails({email, email});
                realm->add(third);
            }},
        {"as a class's objects", [&] { (void)realm->objects<Address>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is caught inside the write, so the write ends normally and nothing rolls it
        // back as a whole. Each refused call must itself leave no trace, which the counts below
        // check.
        realm->write([&] { EXPECT_EQ(errorOf(c.misuse), RealmError::Code::embeddedObject); });
    }
    // A caught failure left nothing half made.
    EXPECT_EQ(count("Profile"), 2);
    // The address is the "A" of first. The one email is the "e" that second was properly given
    // before first tried to take it.
    EXPECT_EQ(count("Address"), 1);
    EXPECT_EQ(count("Email"), 1);
    EXPECT_TRUE(first.emails().empty());
    EXPECT_EQ(first.address()->city(), "A");
}

TEST_F(RealmObjectKindsTest, MapsRealsOptionalKeysAndUUIDKeys)
{
    const auto eventId = Support::UUID::random();
    {
        auto realm = open();
        realm->write([&] {
            Profile profile("p");
            profile.setAttributes({{"b", "2"}, {"a", "1"}});
            profile.setScore(1.25);
            profile.setVerified(false);
            realm->add(profile);
            Profile other("q");
            // The same map key as in the other profile. Entries belong to their owner, so the two
            // do not overwrite each other.
            other.setAttributes({{"a", "other"}});
            realm->add(other);
            Message first(std::nullopt, "first");
            realm->add(first);
            // SQL treats NULLs as distinct under a plain UNIQUE constraint, so such a constraint
            // alone would let both rows in.
            Message second(std::nullopt, "second"); // the same key: the row is updated
            realm->add(second);
            Message keyed("m-1", "keyed");
            realm->add(keyed);
            Event event;
            event.setId(eventId);
            event.setName("opened");
            realm->add(event);
        });
    }
    // One row for the missing key and one for "m-1".
    EXPECT_EQ(count("Message"), 2);
    // One row per entry: two for "p" and one for "q".
    EXPECT_EQ(count("Profile_attributes"), 3);
    auto realm = open();
    auto profile = *realm->object<Profile>("p");
    EXPECT_EQ(profile.attributes(), (TextMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(profile.score(), 1.25);
    // An optional without a value does not equal false, so this also proves that the stored false
    // did not come back as missing.
    EXPECT_EQ(profile.verified(), false);
    EXPECT_EQ(realm->object<Profile>("q")->score(), std::nullopt);
    realm->write([&] {
        // Setting a map replaces it whole: a and b are gone afterwards, not merged with c.
        profile.setAttributes({{"c", "3"}});
        profile.setScore(std::nullopt);
    });
    EXPECT_EQ(profile.attributes(), (TextMap{{"c", "3"}}));
    EXPECT_EQ(profile.score(), std::nullopt);
    EXPECT_EQ(realm->object<Message>(std::nullopt)->body(), "second");
    EXPECT_EQ(realm->object<Message>("m-1")->body(), "keyed");
    EXPECT_EQ(realm->object<Event>(eventId)->name(), "opened");
    EXPECT_FALSE(realm->object<Event>(Support::UUID::random()));
    // The optional key holds even against a writer that bypasses the objects.
    EXPECT_THROW(sql("INSERT INTO Message (body, messageId) VALUES ('third', NULL)"), SQLite::Exception);
}

TEST_F(RealmObjectKindsTest, InPlaceChangeIsWrittenBackWhenItThrows)
{
    auto realm = open();
    Location free("free");
    // The callback changes the value and then throws. The change made up to that point is kept and
    // the exception still reaches the caller, so a modify call is no way to undo a half-finished
    // edit.
    EXPECT_THROW(free.modifyTags([](auto& tags) {
        tags.push_back("kept");
        throw std::runtime_error("abandoned");
    }),
        std::runtime_error);
    EXPECT_EQ(free.tags(), std::vector<std::string>{"kept"});
    realm->write([&] {
        realm->add(free);
        // The same on a stored object. EXPECT_THROW catches the exception inside the write, so the
        // write itself completes and the 7 is stored.
        EXPECT_THROW(free.modifyLoad([](auto& load) {
            load = 7;
            throw std::runtime_error("abandoned");
        }),
            std::runtime_error);
    });
    // Looked up by key instead of read through the handle that made the change.
    EXPECT_EQ(realm->object<Location>("free")->load(), 7);
}

TEST_F(RealmObjectKindsTest, ReadsSeeOtherConnectionsCommits)
{
    auto reader = open();
    // A second handle on the same file. Nothing below reopens the reader, so whatever it sees has
    // to reach it through the file.
    auto writer = open();
    writer->write([&] {
        Location location("l");
        location.setLoad(1);
        writer->add(location);
    });
    auto seen = *reader->object<Location>("l");
    EXPECT_EQ(seen.load(), 1);
    writer->write([&] { writer->object<Location>("l")->setLoad(2); });
    // The handle was taken when the load was 1 and now reads 2: values are not frozen at the
    // lookup.
    EXPECT_EQ(seen.load(), 2);
    // Deleted by a third connection that knows nothing of the objects, and the reader's handle
    // still notices.
    sql("DELETE FROM Location");
    EXPECT_TRUE(seen.isInvalidated());
}

TEST_F(RealmObjectKindsTest, ErrorsNameTheClassNeverTheKey)
{
    auto realm = open();
    const std::string secret = "sentinel-token-4711";
    realm->write([&] {
        Token token;
        token.setToken(secret);
        realm->add(token);
    });
    auto token = *realm->object<Token>(secret);
    // The handle outlives its row, so the read below has to fail and produce the message to
    // examine.
    realm->write([&] { realm->remove(token); });
    try {
        (void)token.validTill();
        // FAIL returns from the test without throwing, so the handler below does not take it for
        // the expected error.
        FAIL();
    } catch (const RealmError& error) {
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
        // The key contains "token" in lower case only, so finding "Token" proves that the class is
        // named.
        EXPECT_NE(std::string(error.what()).find("Token"), std::string::npos);
    }
}

} // namespace

// Reading every object at once: lists keep their order even when their rows are not stored in
// it, links (shared, looped, to itself) lead where they were set, and the states read hold no
// cycle, so all of them go when the handles do.
TEST_F(RealmObjectKindsTest, ReadingAllObjectsKeepsListOrderAndLinksAndLeavesNoCycle)
{
    {
        auto realm = open();
        realm->write([&] {
            Location shared("shared");
            Location a("a");
            a.setTags({"x", "y", "z"});
            a.setExitLocation(shared);
            a.setViaLocation(shared);
            Location b("b");
            b.setTags({"p", "q"});
            Location loopA("loop-a");
            Location loopB("loop-b");
            loopA.setExitLocation(loopB);
            loopB.setExitLocation(loopA);
            Location self("self");
            self.setViaLocation(self);
            realm->add(a);
            realm->add(b);
            realm->add(loopA);
            realm->add(self);
        });
    }
    // a's rows stay where they are stored while their positions turn round.
    sql("UPDATE Location_tags SET position = position + 10 WHERE ownerId = 'a'");
    // Positions 0, 1, 2 became 10, 11, 12 in the step before and now become 2, 1, 0, so x, y, z
    // must read back as z, y, x. The detour keeps new positions clear of those not yet changed,
    // which a uniqueness rule on owner and position would require. Only a is touched, and b serves
    // as the control.
    sql("UPDATE Location_tags SET position = 12 - position WHERE ownerId = 'a'");

    // Weak pointers watch the states without keeping them alive. They are declared outside the
    // block so that they outlast every handle in it.
    std::vector<std::weak_ptr<ObjectState>> states;
    {
        auto realm = open();
        auto all = realm->objects<Location>();
        // shared, a, b, loop-a, loop-b and self, the linked ones stored along with the objects
        // that were added.
        ASSERT_EQ(all.size(), 6u);
        std::map<std::string, Location> byId;
        for (const auto& location : all) {
            states.push_back(location.state());
            byId.emplace(location.id(), location);
        }
        EXPECT_EQ(byId.at("a").tags(), (std::vector<std::string>{"z", "y", "x"}));
        EXPECT_EQ(byId.at("b").tags(), (std::vector<std::string>{"p", "q"}));
        EXPECT_TRUE(byId.at("shared").tags().empty());
        ASSERT_TRUE(byId.at("a").exitLocation() && byId.at("a").viaLocation());
        EXPECT_EQ(byId.at("a").exitLocation()->id(), "shared");
        EXPECT_TRUE(byId.at("a").exitLocation()->isSameObject(*byId.at("a").viaLocation()));
        // The object behind the link and the one read directly from the class must be the same,
        // not two readings of one row.
        EXPECT_TRUE(byId.at("a").exitLocation()->isSameObject(byId.at("shared")));
        EXPECT_EQ(byId.at("loop-a").exitLocation()->exitLocation()->id(), "loop-a");
        EXPECT_EQ(byId.at("loop-b").exitLocation()->id(), "loop-a");
        EXPECT_EQ(byId.at("self").viaLocation()->id(), "self");
        EXPECT_FALSE(byId.at("b").exitLocation());

        // A change made after the read is seen through the link as through the object itself.
        realm->write([&] { byId.at("shared").setLoad(7); });
        // The load was set through the handle from the map, after the link had already been read.
        EXPECT_EQ(byId.at("a").exitLocation()->load(), 7);
    }
    // The realm, the list and the map are gone by now. Had loop-a and loop-b held each other by
    // owning pointers, or self held itself, their counts would never reach zero and these states
    // would still be alive.
    for (const auto& state : states) {
        EXPECT_TRUE(state.expired());
    }
}
