#include "OVModels/Logging/ErrorBridging.hpp"
#include "OVModels/Logging/SignalsLogging.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVLog/tests/LogTestSupport.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using OVLog::DiagLogFlag;
using OVLog::LogFlag;
using OVLog::LogLevel;
using Support::Reactive::Event;
using Support::Reactive::LoggingEvent;
using Support::Reactive::Observer;
using Support::Reactive::Signal;
using Support::Reactive::SignalProducer;

namespace {

using Strings = std::vector<std::string>;

// An error type the logging tests fail with; bridged through its own specialisation below.
struct LoadError {
    int code = 0;
};

// Has no bridge of its own, so it shows the general treatment of enumerations: the underlying
// value becomes the error code, here 4 for timeout.
enum class Fault { none = 0, timeout = 4 };

struct PlainError {};

} // namespace

// The unnamed namespace is closed around this specialisation because a template of OVModels can
// only be specialised in a namespace that encloses it. It has to precede the first use of the
// bridge with LoadError, or the general template would be instantiated first.
template <>
struct OVModels::PlatformErrorBridge<LoadError> {
    static Platform::Error bridge(const LoadError& error)
    {
        return Platform::Error("Load", error.code, {{std::string(Platform::NSLocalizedDescriptionKey), std::string("load failed")}});
    }
};

namespace {

// Events as text ("v:1", "failed", "completed", "interrupted"). Thread-safe.
template <typename E>
struct Recorder {
    struct Log {
        std::mutex mutex;
        Strings events;
    };
    // Held by shared pointer so that the observer can own the log too. Events that arrive after
    // the recorder is gone still have somewhere to go, and copies of a recorder share one log.
    std::shared_ptr<Log> log = std::make_shared<Log>();

    Observer<int, E> observer() const
    {
        return Observer<int, E>([log = log](const Event<int, E>& e) {
            std::string text;
            switch (e.kind()) {
            // The value pointer is dereferenced for value events only, since the other kinds carry
            // no value.
            case Event<int, E>::Kind::value: text = "v:" + std::to_string(*e.valuePointer()); break;
            case Event<int, E>::Kind::failed: text = "failed"; break;
            case Event<int, E>::Kind::completed: text = "completed"; break;
            case Event<int, E>::Kind::interrupted: text = "interrupted"; break;
            }
            // The text is built before locking, so the mutex is held only while the vector
            // changes.
            std::lock_guard lock(log->mutex);
            log->events.push_back(text);
        });
    }
    Strings operator*() const
    {
        // Returns a copy made under the lock, so callers can compare it while further events
        // arrive.
        std::lock_guard lock(log->mutex);
        return log->events;
    }
};

// What one stream does: values, then a failure, a completion or an interruption.
enum class Ending { completed, failed, interrupted };

template <typename E>
void play(const Observer<int, E>& out, const std::vector<int>& values, Ending ending, const E& error)
{
    // Values go out before the ending, because a stream delivers nothing after its terminal event.
    // The error is passed in for every ending but used only for a failure.
    for (int v : values) {
        out.send(v);
    }
    switch (ending) {
    case Ending::completed: out.sendCompleted(); break;
    case Ending::failed: out.sendFailed(error); break;
    case Ending::interrupted: out.sendInterrupted(); break;
    }
}

// Runs `apply` on a signal and on a producer that both play the same events; returns what
// the subscriber of each received.
template <typename E, typename Apply>
std::pair<Strings, Strings> throughSignalAndProducer(Apply apply, const std::vector<int>& values, Ending ending, E error)
{
    Recorder<E> fromSignal;
    {
        auto [signal, input] = Signal<int, E>::pipe();
        auto logged = apply(signal);
        // The observer has to be attached before play() runs: a signal does not replay earlier
        // events, so anything sent sooner would be missing from the record.
        logged.observe(fromSignal.observer());
        play(input, values, ending, error);
    }
    Recorder<E> fromProducer;
    // The handler captures copies of the values, ending and error, and plays them when the
    // producer is started. No input is needed from outside, unlike the pipe above.
    SignalProducer<int, E> producer([=](Observer<int, E> out, Support::Reactive::Lifetime) { play(out, values, ending, error); });
    apply(producer).start(fromProducer.observer());
    return {*fromSignal, *fromProducer};
}

// Builds the record a subscriber should end up with. Values {1, 2} with a failure give "v:1",
// "v:2", "failed".
Strings expectedEvents(const std::vector<int>& values, Ending ending)
{
    Strings events;
    for (int v : values) {
        events.push_back("v:" + std::to_string(v));
    }
    events.push_back(ending == Ending::completed ? "completed" : ending == Ending::failed ? "failed" : "interrupted");
    return events;
}

// ---- Logging to a logger ------------------------------------------------------------------------

class SignalsLoggingTest : public ::testing::Test {
protected:
    // The logger is created while stdout is captured and the captured text is dropped, which keeps
    // creation output out of the test report. The bundle and proxy have default initialisers, so
    // they exist before this body uses them.
    SignalsLoggingTest()
    {
        ::testing::internal::CaptureStdout();
        logger = OVLog::OVLogger::make(bundle, proxy, LogLevel::all, LogLevel::off);
        ::testing::internal::GetCapturedStdout();
    }

    // The lines written after the logger's creation banner, as "<text>@<flag>", and taken.
    Strings takeLines()
    {
        Strings lines;
        for (const auto& call : proxy->calls()) {
            // The banner is skipped by its prefix, and so it never counts towards the lines
            // already taken.
            if (!call.text.starts_with("New logger:")) {
                lines.push_back(call.text + "@" + std::to_string(static_cast<int>(call.flag)));
            }
        }
        // The proxy keeps every call, so the lines returned earlier are cut from the front. If 4
        // lines were taken and 7 are now recorded, the first 4 go, 3 are returned and the count
        // becomes 7. The min() keeps the erase within the vector.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(taken, lines.size())));
        taken += lines.size();
        return lines;
    }

    std::vector<LogTestSupport::RecordingProxy::Call> lastCalls(std::size_t count)
    {
        // Both iterators must come from one vector, hence the local copy. The count must not
        // exceed the number of recorded calls, or the start would lie before the beginning.
        const auto all = proxy->calls();
        return {all.end() - static_cast<std::ptrdiff_t>(count), all.end()};
    }

    static std::string line(const std::string& text, LogFlag flag) { return text + "@" + std::to_string(static_cast<int>(flag)); }

    std::shared_ptr<const Platform::Bundle> bundle = std::make_shared<const Platform::Bundle>(
        "/opt/orvanta", nlohmann::json{{"CFBundleIdentifier", "com.orvanta.x.Models"}, {"CFBundleName", "Models"}});
    std::shared_ptr<LogTestSupport::RecordingProxy> proxy = std::make_shared<LogTestSupport::RecordingProxy>();
    std::shared_ptr<OVLog::OVLogger> logger;
    std::size_t taken = 0;
};

TEST_F(SignalsLoggingTest, OperatorsWriteTheirEventsAndPassEveryEventOnUnchanged)
{
    enum class Op { values, errors, results, eventsCompletion };
    struct Case {
        const char* label;
        Op op;
        // Empty lets each event use its own level: in the rows below, values are written at debug,
        // failures at error and terminal events at verbose. A set level replaces these for all
        // events of the row.
        std::optional<LogLevel> level;
        Ending ending;
        Strings lines; // the same for the signal and the producer
    };
    const std::vector<Case> cases = {
        {"values at info", Op::values, LogLevel::info, Ending::completed,
         {line("[net] value", LogFlag::info), line("[net] value", LogFlag::info)}},
        {"errors on completion", Op::errors, LogLevel::warning, Ending::completed, {}},
        {"errors on failure", Op::errors, LogLevel::warning, Ending::failed, {line("[net] failed", LogFlag::warning)}},
        {"results at the events' levels", Op::results, std::nullopt, Ending::failed,
         {line("[net] value", LogFlag::debug), line("[net] value", LogFlag::debug), line("[net] failed", LogFlag::error)}},
        {"results at info, failures too", Op::results, LogLevel::info, Ending::failed,
         {line("[net] value", LogFlag::info), line("[net] value", LogFlag::info), line("[net] failed", LogFlag::info)}},
        {"results with level off", Op::results, LogLevel::off, Ending::failed, {}},
        {"terminal events", Op::eventsCompletion, std::nullopt, Ending::interrupted,
         {line("[net] interrupted", LogFlag::verbose), line("[net] terminated", LogFlag::verbose)}},
    };
    for (const auto& c : cases) {
        // One generic lambda serves both stream kinds, so every branch must return the same type
        // for a given stream. The level is dereferenced only for values and errors, and each row
        // with those operations sets one. The events case leaves the switch to reach the final
        // return.
        const auto apply = [&](const auto& stream) {
            switch (c.op) {
            case Op::values: return OVModels::logValues(stream, "net", logger, *c.level, "Net/Loader.cpp", "load()", 12);
            case Op::errors: return OVModels::logErrors(stream, "net", logger, *c.level, "Net/Loader.cpp", "load()", 12);
            case Op::results: return OVModels::logResults(stream, "net", logger, c.level, "Net/Loader.cpp", "load()", 12);
            case Op::eventsCompletion: break;
            }
            return OVModels::logEvents(stream, "net", {LoggingEvent::completed, LoggingEvent::interrupted, LoggingEvent::terminated},
                                       logger, c.level, "Net/Loader.cpp", "load()", 12);
        };
        const auto [fromSignal, fromProducer] = throughSignalAndProducer(apply, {1, 2}, c.ending, LoadError{7});
        EXPECT_EQ(fromSignal, expectedEvents({1, 2}, c.ending)) << c.label;
        EXPECT_EQ(fromProducer, expectedEvents({1, 2}, c.ending)) << c.label;

        // The signal and the producer each write the row's lines once, so the log should hold them
        // twice. As both halves are equal, this comparison does not depend on which stream ran
        // first.
        Strings twice = c.lines;
        twice.insert(twice.end(), c.lines.begin(), c.lines.end());
        // Taking the lines also moves the mark forward, so the next row sees only its own output.
        const auto lines = takeLines();
        EXPECT_EQ(lines, twice) << c.label;
        // With no lines expected the count is 0 and the loop has nothing to check. Otherwise it
        // covers precisely the calls of this row, which must all carry the call site passed in
        // above.
        for (const auto& call : lastCalls(lines.size())) {
            EXPECT_EQ(call.file, "Net/Loader.cpp");
            EXPECT_EQ(call.function, "load()");
            EXPECT_EQ(call.line, 12);
            EXPECT_EQ(call.context, 0);
            EXPECT_TRUE(call.async);
        }
    }
}

TEST_F(SignalsLoggingTest, ProducersLogTheirStartButSignalsHaveNone)
{
    const Support::Reactive::LoggingEvents starts = {LoggingEvent::starting, LoggingEvent::started, LoggingEvent::value};
    // The producer sends its value inside its start handler, so "value" comes before "started".
    OVModels::logEvents(SignalProducer<int>::value(5), "p", starts, logger).start();
    // The order is the point here: "value" stands between "starting" and "started", so comparing
    // the lines as a set would not be enough.
    EXPECT_EQ(takeLines(), (Strings{line("[p] starting", LogFlag::verbose), line("[p] value", LogFlag::debug),
                                    line("[p] started", LogFlag::verbose)}));
    // The same event set is requested for the signal, yet only the value is logged, since a signal
    // has no start of its own to report.
    auto [signal, input] = Signal<int>::pipe();
    auto logged = OVModels::logEvents(signal, "s", starts, logger);
    logged.observe(Observer<int>());
    input.send(5);
    EXPECT_EQ(takeLines(), (Strings{line("[s] value", LogFlag::debug)}));
}

TEST_F(SignalsLoggingTest, TheCallSiteIsTheCallersUnlessGiven)
{
    auto [signal, input] = Signal<int>::pipe();
    // Must stay directly above the logValues() call, as the expected line is computed as the next
    // one. Even a comment put between the two would make the test fail.
    const long expectedLine = __LINE__ + 1;
    auto logged = OVModels::logValues(signal, "s", logger, LogLevel::info);
    logged.observe(Observer<int>());
    input.send(1);
    const auto call = lastCalls(1).front();
    EXPECT_EQ(call.text, "[s] value");
    // Only the end of the path is compared, because the directory part depends on how the build
    // names its source files.
    EXPECT_TRUE(call.file.ends_with("SignalsLoggingTests.cpp")) << call.file;
    EXPECT_EQ(call.line, expectedLine);
}

TEST_F(SignalsLoggingTest, ANullLoggerIsRefusedWhereTheOperatorIsApplied)
{
    // Neither stream is started or observed below, so the exception can only come from applying
    // the operator, before any event flows.
    const std::shared_ptr<const OVLog::OVLogger> none;
    EXPECT_THROW(OVModels::logValues(SignalProducer<int>::value(1), "p", none, LogLevel::info), std::invalid_argument);
    EXPECT_THROW(OVModels::logResults(Signal<int>::pipe().first, "s", none), std::invalid_argument);
}

// ---- Logging to the diagnostic log ------------------------------------------------------------

// Records the entries handed to the diagnostic log.
class RecordingDiagLog final : public OVLog::DiagLog {
public:
    // A flat copy of one call. The value and the error are reduced to text and numbers, with empty
    // optionals where the call had none, so tests can compare them directly.
    struct Entry {
        std::string message;
        DiagLogFlag flag;
        std::optional<std::string> value;
        std::optional<std::int64_t> code;
        std::optional<std::string> description;
        std::string file;
        std::string function;
    };

    RecordingDiagLog() : DiagLog(OVLog::DiagLogEnvironment{}) {}

    // Replaces the logging of the base class with recording alone. The entry is complete before
    // the lock is taken, and the lock then covers just the append.
    void logEvent(std::string message, DiagLogFlag flag, std::optional<OVLog::DiagValue> value,
                  const std::optional<OVLog::DiagError>& error, OVLog::DiagSource source) override
    {
        Entry entry{std::move(message), flag, std::nullopt, std::nullopt, std::nullopt, source.file, source.function};
        if (value) {
            entry.value = value->description();
        }
        if (error) {
            entry.code = error->code();
            entry.description = error->localizedDescription();
        }
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    std::vector<Entry> entries()
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

class SignalsDiagLoggingTest : public ::testing::Test {
protected:
    // Installs the recorder as the shared log for the length of one test. The destructor resets
    // the shared log, which also drops a recorder that the test itself put in place of this one.
    SignalsDiagLoggingTest() { OVLog::DiagLog::setShared(diag); }
    ~SignalsDiagLoggingTest() override { OVLog::DiagLog::setShared(nullptr); }

    // Entries as "<flag>|<value>|<code>|<description>" ("-" for none).
    static Strings describe(const std::vector<RecordingDiagLog::Entry>& entries)
    {
        Strings texts;
        for (const auto& e : entries) {
            // A failure with code 7 recorded with the value 42 reads "<flag>|42|7|load failed". A
            // plain value 1 reads "<flag>|1|-|-".
            texts.push_back(std::to_string(static_cast<int>(e.flag)) + "|" + e.value.value_or("-") + "|"
                            + (e.code ? std::to_string(*e.code) : "-") + "|" + e.description.value_or("-"));
        }
        return texts;
    }

    std::shared_ptr<RecordingDiagLog> diag = std::make_shared<RecordingDiagLog>();
};

TEST_F(SignalsDiagLoggingTest, ValuesAndFailuresAreRecordedUnderTheirFlagsOnly)
{
    using Flag = std::optional<DiagLogFlag>;
    using Value = std::optional<OVLog::DiagValue>;
    const auto info = std::to_string(static_cast<int>(DiagLogFlag::info));
    const auto error = std::to_string(static_cast<int>(DiagLogFlag::error));
    struct Case {
        const char* label;
        Flag success;
        Flag failure;
        Value successValue;
        Value failureValue;
        Ending ending;
        Strings entries; // the same for the signal and the producer
    };
    // A flag decides whether an event is recorded at all, so the first row records nothing
    // although it supplies both values. Without a success value the stream's own values 1 and 2
    // are recorded; a given one, "done", takes their place for each event. A failure without a
    // value still brings its code and description.
    const std::vector<Case> cases = {
        {"no flags", std::nullopt, std::nullopt, std::string("s"), std::string("f"), Ending::failed, {}},
        {"failure flag only", std::nullopt, DiagLogFlag::error, std::nullopt, std::nullopt, Ending::failed,
         {error + "|-|7|load failed"}},
        {"failure flag with a value", std::nullopt, DiagLogFlag::error, std::nullopt, 42, Ending::failed,
         {error + "|42|7|load failed"}},
        {"success flag records the values themselves", DiagLogFlag::info, std::nullopt, std::nullopt, std::nullopt,
         Ending::failed, {info + "|1|-|-", info + "|2|-|-"}},
        {"success flag with a value", DiagLogFlag::info, DiagLogFlag::error, std::string("done"), std::nullopt,
         Ending::failed, {info + "|done|-|-", info + "|done|-|-", error + "|-|7|load failed"}},
        {"completion is not recorded", DiagLogFlag::info, DiagLogFlag::error, std::nullopt, std::nullopt, Ending::completed,
         {info + "|1|-|-", info + "|2|-|-"}},
        {"interruption is not recorded", std::nullopt, DiagLogFlag::error, std::nullopt, std::nullopt, Ending::interrupted, {}},
    };
    for (const auto& c : cases) {
        // A new recorder for each row starts empty, so no earlier entries have to be skipped as in
        // the logger tests.
        auto fresh = std::make_shared<RecordingDiagLog>();
        OVLog::DiagLog::setShared(fresh);
        const auto apply = [&](const auto& stream) {
            return OVModels::log(stream, "Loading", c.success, c.failure, c.successValue, c.failureValue);
        };
        const auto [fromSignal, fromProducer] = throughSignalAndProducer(apply, {1, 2}, c.ending, LoadError{7});
        EXPECT_EQ(fromSignal, expectedEvents({1, 2}, c.ending)) << c.label;
        EXPECT_EQ(fromProducer, expectedEvents({1, 2}, c.ending)) << c.label;

        Strings twice = c.entries;
        twice.insert(twice.end(), c.entries.begin(), c.entries.end());
        const auto entries = fresh->entries();
        EXPECT_EQ(describe(entries), twice) << c.label;
        for (const auto& e : entries) {
            EXPECT_EQ(e.message, "Loading");
            // The source is a fixed pair of names here, not the place of the call, in contrast to
            // the logger operators.
            EXPECT_EQ(e.file, "OVModels/Signals+logging");
            EXPECT_EQ(e.function, "log(_:success:failure:successValue:failureValue:)");
        }
    }
}

TEST_F(SignalsDiagLoggingTest, EntriesGoToTheDiagnosticLogOfTheMomentOfTheEvent)
{
    // The operator is applied once, while the fixture's recorder is installed. The second value is
    // sent after the shared log has been swapped and must reach the new one, so an operator that
    // kept the log it first saw would fail this test.
    auto [signal, input] = Signal<int>::pipe();
    auto logged = OVModels::log(signal, "Tick", DiagLogFlag::appAction);
    logged.observe(Observer<int>());
    input.send(1);
    auto later = std::make_shared<RecordingDiagLog>();
    OVLog::DiagLog::setShared(later);
    input.send(2);
    EXPECT_EQ(describe(diag->entries()), Strings{"3|1|-|-"});
    EXPECT_EQ(describe(later->entries()), Strings{"3|2|-|-"});
}

TEST_F(SignalsDiagLoggingTest, FailuresAreRecordedAsThePlatformsErrorObject)
{
    // Takes errors of different types. The parameter is a const reference, so its type is decayed
    // before it can serve as the error type of a stream.
    const auto recordedFailure = [&](const auto& error) {
        using E = std::decay_t<decltype(error)>;
        auto fresh = std::make_shared<RecordingDiagLog>();
        OVLog::DiagLog::setShared(fresh);
        // No observer is given: starting the producer is enough to have the failure logged.
        OVModels::log(SignalProducer<int, E>::failed(error), "Failing", std::nullopt, DiagLogFlag::warning).start();
        return describe(fresh->entries());
    };
    const Platform::Error platformError("NSURLErrorDomain", -1009, {{std::string(Platform::NSLocalizedDescriptionKey),
                                                                     std::string("The Internet connection appears to be offline.")}});
    EXPECT_EQ(recordedFailure(platformError), Strings{"2|-|-1009|The Internet connection appears to be offline."});
    EXPECT_EQ(recordedFailure(std::make_error_code(std::errc::permission_denied)),
              Strings{"2|-|13|" + std::make_error_code(std::errc::permission_denied).message()});
    // Fault supplies no description, so the text is composed from the type name and the code 4.
    EXPECT_EQ(recordedFailure(Fault::timeout),
              Strings{"2|-|4|The operation couldn\u2019t be completed. (" + std::string("(anonymous namespace)::Fault") + " error 4.)"});
}

// ---- Bridging errors ----------------------------------------------------------------------------

TEST(ErrorBridgingTest, ErrorsBecomeThePlatformsErrorObject)
{
    struct Case {
        const char* label;
        // Bridged while the table is built, which lets errors of unrelated types share one row
        // type.
        Platform::Error bridged;
        std::string domain;
        std::int64_t code;
        std::string description;
    };
    // Created without a description, so the row below also shows the generic text made from domain
    // and code.
    const Platform::Error platformError("NSURLErrorDomain", -1009);
    // The domain depends on the kind of error. Codes of the generic category go to the POSIX
    // domain, another category keeps its own name, such as "future", and exceptions, enumerations
    // and plain types use their type name. Where there is no number to take over, as for
    // std::out_of_range and PlainError, the code is 1.
    const std::vector<Case> cases = {
        {"platform error unchanged", OVModels::bridgedError(platformError), "NSURLErrorDomain", -1009,
         "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1009.)"},
        {"own bridge", OVModels::bridgedError(LoadError{3}), "Load", 3, "load failed"},
        {"POSIX error code", OVModels::bridgedError(std::make_error_code(std::errc::no_such_file_or_directory)),
         "NSPOSIXErrorDomain", 2, std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"other category", OVModels::bridgedError(std::make_error_code(std::future_errc::broken_promise)), "future",
         static_cast<std::int64_t>(std::future_errc::broken_promise),
         std::make_error_code(std::future_errc::broken_promise).message()},
        {"system error", OVModels::bridgedError(std::system_error(EACCES, std::generic_category(), "open")),
         "NSPOSIXErrorDomain", EACCES, std::system_error(EACCES, std::generic_category(), "open").what()},
        {"exception", OVModels::bridgedError(std::out_of_range("index 9")), "std::out_of_range", 1, "index 9"},
        {"enumeration", OVModels::bridgedError(Fault::timeout), "(anonymous namespace)::Fault", 4,
         "The operation couldn\u2019t be completed. ((anonymous namespace)::Fault error 4.)"},
        {"plain type", OVModels::bridgedError(PlainError{}), "(anonymous namespace)::PlainError", 1,
         "The operation couldn\u2019t be completed. ((anonymous namespace)::PlainError error 1.)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bridged.domain(), c.domain) << c.label;
        EXPECT_EQ(c.bridged.code(), c.code) << c.label;
        EXPECT_EQ(c.bridged.localizedDescription(), c.description) << c.label;
    }
}

} // namespace
