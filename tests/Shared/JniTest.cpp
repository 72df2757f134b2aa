// The rules that every native of both libraries follows, and the delivery of log lines.
#include "Support/Jni.h"
#include "Support/JavaLog.h"
#include "Support/JavaTlsSocket.h"
#include "Support/Lock.h"
#include "tests/support/FakeJvm.h"

#include <gmock/gmock.h>

#include <future>
#include <numeric>

namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

PRINTF_LIKE(3, 4) void Log(const LogTarget& target, int level, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    DeliverLog(target, "Logger", level, format, arguments);
    va_end(arguments);
}

struct Natives : testing::Test {
    using Body = std::function<void(JNIEnv*, jobject)>;

    Natives() { type->method("log", "([Ljava/lang/Object;)V"); }
    ~Natives() override { EXPECT_EQ(jvm.globalReferences(), 0); }

    // Runs the body as a native of `self`.
    void run(const Body& body)
    {
        gBody = &body;
        jvm.call(reinterpret_cast<void*>(Native), self);
    }

    static void JNICALL Native(JNIEnv* env, jobject object)
    {
        RunNative(env, [&] { (*gBody)(env, object); });
    }

    static jmethodID MethodOf(JNIEnv* env, jobject object, const char* name, const char* signature = "()V")
    {
        return FindMethod(env, LocalRef(env, env->GetObjectClass(object)).get(), name, signature);
    }

    void withLogTarget(const std::function<void(const LogTarget&)>& body)
    {
        run([&](JNIEnv* env, jobject object) {
            const GlobalRef target(env, object);
            body({target.vm(), target.get(), MethodOf(env, object, "log", "([Ljava/lang/Object;)V")});
        });
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> found;
        for (const JavaCall& call : jvm.calls("log")) {
            const auto& strings = call.arguments[0].object->elements;
            found.push_back(strings.at(0)->text() + "|" + strings.at(1)->text());
        }
        return found;
    }

    static inline const Body* gBody;
    FakeJvm jvm;
    JavaRef type = MakeClass("Host");
    JavaRef self = MakeObject(type);
};

JavaMethod Throwing(const char* className)
{
    return [=](const JavaCall&) -> JavaValue { throw JavaException(className); };
}

TEST_F(Natives, ATlsReadAsksJavaAtMostFiftyTimesAndKeepsWhatCame)
{
    // Java hands over one byte at a time, each the number of its call.
    int calls = 0;
    const JavaRef buffer = MakeDirectBuffer(256);
    type->field("buffer", "Ljava/nio/ByteBuffer;")
        .method("connect", "()Z")
        .method("disconnect", "()Z")
        .method("sslWrite", "(I)I")
        .method("sslRead", "(I)I", [&](const JavaCall&) -> JavaValue {
            buffer->bytes[0] = static_cast<std::uint8_t>(++calls);
            return 1;
        });
    self->fields["buffer"] = buffer;

    Bytes received(120);
    std::vector<int> counts;
    run([&](JNIEnv* env, jobject object) {
        const LocalRef methods(env, env->GetObjectClass(object));
        const jfieldID field = env->GetFieldID(methods.get(), "buffer", "Ljava/nio/ByteBuffer;");
        const LocalRef bytes(env, env->GetObjectField(object, field));
        const JavaTlsSocket socket(env, object, methods.get(), bytes.get(), bytes.get());
        for (std::span rest(received); !rest.empty(); rest = rest.subspan(counts.back()))
            counts.push_back(socket.read(rest));
    });

    Bytes expected(received.size());
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_THAT(counts, ElementsAre(50, 50, 20));
    EXPECT_EQ(received, expected);
}

} // namespace

TEST_F(Natives, CarryOnAfterACallbackThrowsAndThenThrowTheFirstException)
{
    type->method("first", "()V", Throwing("First")).method("second", "()V", Throwing("Second"));
    type->method("nested", "()V", [&](const JavaCall& call) {
        run([](JNIEnv*, jobject) {});
        jvm.record(call);
        return JavaValue();
    });
    const Body body = [](JNIEnv* env, jobject object) {
        for (const char* name : {"missing", "first", "nested", "second"})
            CallVoid(env, object, MethodOf(env, object, name));
    };

    EXPECT_THAT([&] { run(body); }, ThrowsMessage<JavaException>(StrEq("First")));
    EXPECT_EQ(jvm.calls("nested").size(), 1u);
}

TEST_F(Natives, TurnCppExceptionsIntoJavaOnes)
{
    EXPECT_THAT([&] { run([](JNIEnv*, jobject) { throw std::bad_alloc(); }); },
                ThrowsMessage<JavaException>(StrEq("java/lang/OutOfMemoryError")));
    EXPECT_THAT([&] { run([](JNIEnv*, jobject) { throw 1; }); },
                ThrowsMessage<JavaException>(StrEq("java/lang/RuntimeException")));
}

TEST_F(Natives, LogCutAndValidLinesWithoutKeepingReferences)
{
    withLogTarget([](const LogTarget& target) {
        Log(target, -3, "%s", std::string(2000, 'x').c_str());
        Log(target, 7, "bad \xFF %d", 1);
    });
    EXPECT_THAT(lines(), ElementsAre("[-3]|" + std::string(1023, 'x'), "[7]|bad \xEF\xBF\xBD 1"));

    jvm.forgetCalls();
    withLogTarget([](const LogTarget& target) {
        for (int line = 0; line < 100; ++line)
            Log(target, 1, "again");
    });
    EXPECT_EQ(lines().size(), 100u);
    EXPECT_EQ(jvm.attachments(), 0);
}

TEST_F(Natives, LogFromAnUnknownThreadByAttachingItForTheLine)
{
    const auto logFromNewThread = [](const LogTarget& target) {
        std::thread([&] { Log(target, 1, "far"); }).join();
    };
    withLogTarget(logFromNewThread);
    EXPECT_EQ(jvm.attachments(), 1);
    EXPECT_EQ(jvm.attachedThreads(), 0);

    jvm.refuseAttachments();
    testing::internal::CaptureStdout();
    withLogTarget(logFromNewThread);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Logger AttachCurrentThread falied\n");
    EXPECT_THAT(lines(), ElementsAre("[1]|far"));
}

// Java's logger may wait for a thread that needs one of the locks, so nothing reaches it while one is held.
TEST_F(Natives, SayWhatIsLoggedUnderLocksOnlyOnceTheLastIsLetGoAndInOrder)
{
    const auto saidSoFar = [this] { return lines().size(); };
    withLogTarget([&](const LogTarget& target) {
        Mutex outer;
        RecursiveMutex inner;
        TimedMutex timed;
        {
            const std::lock_guard first(outer);
            Log(target, 1, "one");
            {
                const std::lock_guard second(inner);
                const std::lock_guard again(inner);
                Log(target, 2, "two");
            }
            const std::unique_lock third(timed, std::chrono::system_clock::now() + std::chrono::seconds(1));
            Log(target, 3, "three");
            EXPECT_EQ(saidSoFar(), 0u);
        }
        EXPECT_EQ(saidSoFar(), 3u);
        Log(target, 4, "four");

        const std::scoped_lock both(outer, timed);
        std::thread([&] { Log(target, 5, "another thread holds nothing"); }).join();
        EXPECT_EQ(saidSoFar(), 5u);
    });
    EXPECT_THAT(lines(), ElementsAre("[1]|one", "[2]|two", "[3]|three", "[4]|four",
                                     "[5]|another thread holds nothing"));
}

// Java's logger may call a native on the same thread, which logs, under a lock or not: its lines come after
// those that were held back before it, as the thread said them.
TEST_F(Natives, SayWhatTheLoggerCausesAfterTheLinesHeldBackBeforeIt)
{
    Mutex mutex;
    const LogTarget* logTo = nullptr;
    std::vector<std::string> heard;
    type->method("log", "([Ljava/lang/Object;)V", [&](const JavaCall& call) {
        heard.push_back(call.arguments[0].object->elements.at(1)->text());
        if (heard.back() != "one")
            return JavaValue();
        {
            const std::lock_guard lock(mutex);
            Log(*logTo, 1, "caused under a lock");
        }
        Log(*logTo, 1, "caused");
        return JavaValue();
    });
    withLogTarget([&](const LogTarget& target) {
        logTo = &target;
        const std::lock_guard lock(mutex);
        Log(target, 1, "one");
        Log(target, 1, "two");
    });
    EXPECT_THAT(heard, ElementsAre("one", "two", "caused under a lock", "caused"));
}

// A wait lets its lock go while the condition variable holds a mutex of its own, which every notify takes:
// a line said there would keep a logger that waits for a notifying thread from its answer.
TEST_F(Natives, SayNothingWhileAWaitLetsTheLockGo)
{
    Mutex mutex;
    ConditionVariable changed;
    bool returned = false;
    std::vector<std::string> heard; // when each line came, and whether another thread could notify meanwhile
    std::vector<std::future<void>> notifiers;
    type->method("log", "([Ljava/lang/Object;)V", [&](const JavaCall&) {
        notifiers.push_back(std::async(std::launch::async, [&] { changed.notify_all(); }));
        const bool notified = notifiers.back().wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        heard.push_back(std::string(returned ? "after" : "inside") + " the wait, " +
                        (notified ? "notified" : "no notify came through"));
        return JavaValue();
    });
    withLogTarget([&](const LogTarget& target) {
        std::unique_lock lock(mutex);
        Log(target, 1, "before the wait");
        changed.wait_for(lock, std::chrono::milliseconds(20), [] { return false; });
        returned = true;
    });
    EXPECT_THAT(heard, ElementsAre("after the wait, notified"));
}

TEST_F(Natives, LogWholeLinesToStandardOutputWithoutATarget)
{
    const std::string text(2000, 'x');
    testing::internal::CaptureStdout();
    Log({}, 7, "%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[7] " + text + "\n");
}
