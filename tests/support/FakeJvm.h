// A JNI environment without a JVM, so that the same tests drive the libraries on every build.
//
// It is as strict as -Xcheck:jni. A stale reference, a reference or an environment from another thread, a
// call with an exception pending or unchecked, a wrong type, invalid modified UTF-8, a monitor left held and
// local references that pile up all abort the process with a line that says which.
#pragma once

#include "tests/support/Testing.h"

#include <jni.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

struct JavaObject;
using JavaRef = std::shared_ptr<JavaObject>;

// An argument, a result or a field: a number or an object.
struct JavaValue {
    JavaValue(jlong value = 0) : number(value) {}
    JavaValue(JavaRef value) : object(std::move(value)) {}

    jlong number = 0;
    JavaRef object;
};

// One call from a library up to Java.
struct JavaCall {
    std::string method;
    JavaRef self;
    std::vector<JavaValue> arguments;
    std::thread::id thread;

    std::vector<int> ints() const;
};

// The body of a Java method. It throws JavaException to throw in Java.
using JavaMethod = std::function<JavaValue(const JavaCall&)>;

// Any Java object; only the members of its kind are in use.
struct JavaObject {
    enum class Kind { Instance, Class, String, ByteArray, ObjectArray, DirectBuffer, HeapBuffer };

    struct Member {
        std::string name;
        std::string signature;
        bool isStatic = false;
        JavaMethod body;
    };

    // For a class. Calls of a method without a body are recorded (FakeJvm::calls) and return 0.
    JavaObject& method(const std::string& name, const std::string& signature, JavaMethod body = {});
    JavaObject& staticMethod(const std::string& name, const std::string& signature, JavaMethod body = {});
    JavaObject& field(const std::string& name, const std::string& signature);

    // For a string: its text in UTF-8.
    std::string text() const;

    Kind kind = Kind::Instance;
    JavaRef type;
    std::string className;
    std::map<std::string, Member> members;
    std::map<std::string, JavaValue> fields;
    std::u16string units;
    Bytes bytes; // of a byte array or a buffer
    std::vector<JavaRef> elements;
    std::recursive_mutex monitor;
};

JavaRef MakeClass(const std::string& name);
JavaRef MakeObject(const JavaRef& type);
JavaRef MakeString(std::string_view utf8);
JavaRef MakeString(std::u16string_view units);
JavaRef MakeByteArray(Bytes bytes);
JavaRef MakeObjectArray(std::size_t length);
JavaRef MakeDirectBuffer(std::size_t capacity);
JavaRef MakeHeapBuffer(std::size_t capacity);

// A Java exception on its way into or out of a native; what() is its class name.
struct JavaException : std::runtime_error {
    explicit JavaException(const std::string& className) : JavaException(MakeObject(MakeClass(className))) {}
    explicit JavaException(JavaRef object) : runtime_error(object->type->className), thrown(std::move(object))
    {
    }

    JavaRef thrown;
};

class FakeJvm {
public:
    FakeJvm();
    ~FakeJvm();

    // Calls a native as the JVM would, on the calling thread. Arguments are JavaRefs or JNI's number types;
    // Result is void, a number type or JavaRef. An exception that the native leaves comes out as
    // JavaException.
    template <typename Result = void, typename... Arguments>
    Result call(void* native, const JavaRef& self, const Arguments&... arguments)
    {
        using Native = JniType<Result>(JNICALL*)(JNIEnv*, jobject, JniType<Arguments>...);
        Frame frame(*this);
        const auto invoke = [&] {
            return reinterpret_cast<Native>(native)(frame.env(), frame.pass(self), frame.pass(arguments)...);
        };
        if constexpr (std::is_void_v<Result>) {
            invoke();
            frame.finish();
        } else {
            const auto result = invoke();
            frame.finish();
            return frame.receive(result);
        }
    }

    // The recorded calls of one method, or of all, in order.
    std::vector<JavaCall> calls(const std::string& method = {}) const;
    void record(const JavaCall& call);
    void forgetCalls();

    // Global references that have not been released.
    int globalReferences() const;

    // Native threads that have attached themselves: ever, and still now.
    int attachments() const;
    int attachedThreads() const;
    void refuseAttachments();

    struct State;
    struct Thread;

private:
    template <typename T>
    using JniType = std::conditional_t<std::is_same_v<T, JavaRef>, jobject, T>;

    // The local references and the pending exception of one native call.
    class Frame {
    public:
        explicit Frame(FakeJvm& jvm);
        ~Frame();

        JNIEnv* env() const;
        void finish();

        jobject pass(const JavaRef& object);
        JavaRef receive(jobject reference);

        template <typename Number>
        Number pass(Number number) requires std::is_arithmetic_v<Number>
        {
            return number;
        }

        template <typename Number>
        Number receive(Number number) requires std::is_arithmetic_v<Number>
        {
            return number;
        }

    private:
        Thread& mThread;
    };

    std::unique_ptr<State> mState;
};
