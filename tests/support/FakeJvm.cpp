// The function tables behind FakeJvm. A reference is a number that is never used twice, so a stale one cannot
// pass for a live one.
#include "tests/support/FakeJvm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <codecvt>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <utility>

using Kind = JavaObject::Kind;
using References = std::map<jobject, JavaRef>;

struct FakeJvm::Thread : JNIEnv {
    State* vm;
    std::thread::id id;
    bool attachedItself = false;
    std::vector<References> frames;
    JavaRef pending;
    bool mustCheck = false;
    int monitorsHeld = 0;
};

struct FakeJvm::State : JavaVM {
    std::atomic<std::uintptr_t> lastReference = 0;

    mutable std::mutex mutex; // guards all below
    std::map<std::thread::id, Thread> threads;
    References globals;
    std::vector<JavaCall> calls;
    int attachments = 0;
    bool refusesAttachments = false;
};

namespace {

using State = FakeJvm::State;
using Thread = FakeJvm::Thread;
using Member = JavaObject::Member;
using Utf8Converter = std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>;

// JNI promises a native room for 16 beyond its arguments.
constexpr std::size_t kMostLocalReferences = 24;

void Require(bool condition, const char* misuse)
{
    if (condition)
        return;
    std::fprintf(stderr, "JNI misuse: %s\n", misuse);
    std::fflush(stderr);
    std::abort();
}

JavaRef Make(Kind kind)
{
    auto object = std::make_shared<JavaObject>();
    object->kind = kind;
    return object;
}

JavaRef MakeWithBytes(Kind kind, Bytes bytes)
{
    const JavaRef object = Make(kind);
    object->bytes = std::move(bytes);
    return object;
}

std::u16string DecodeModifiedUtf8(const char* text)
{
    std::u16string units;
    for (auto* at = reinterpret_cast<const std::uint8_t*>(text); *at != 0;) {
        const std::uint8_t lead = *at++;
        Require(lead < 0x80 || (lead >= 0xC0 && lead < 0xF0), "invalid modified UTF-8");
        const int following = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : 2;
        unsigned unit = following ? lead & 0x3F >> following : lead;
        for (int count = 0; count < following; ++count) {
            Require((*at & 0xC0) == 0x80, "invalid modified UTF-8");
            unit = unit << 6 | (*at++ & 0x3F);
        }
        units += static_cast<char16_t>(unit);
    }
    return units;
}

// The thread behind one of the few functions that are legal while an exception is pending.
Thread& ThreadOf(JNIEnv* env)
{
    auto& thread = static_cast<Thread&>(*env);
    Require(thread.id == std::this_thread::get_id(), "another thread's environment");
    return thread;
}

Thread& Enter(JNIEnv* env)
{
    Thread& thread = ThreadOf(env);
    Require(!thread.pending, "a call with an exception pending");
    Require(!thread.mustCheck, "a call without checking for an exception after a callback");
    return thread;
}

jobject AddReference(State& vm, References& references, const JavaRef& object)
{
    if (!object)
        return nullptr;
    const auto reference = reinterpret_cast<jobject>(++vm.lastReference);
    references[reference] = object;
    return reference;
}

template <typename Reference = jobject>
Reference NewLocal(Thread& thread, const JavaRef& object)
{
    Require(thread.frames.back().size() < kMostLocalReferences, "local references pile up");
    return static_cast<Reference>(AddReference(*thread.vm, thread.frames.back(), object));
}

JavaRef Resolve(Thread& thread, jobject reference)
{
    if (!reference)
        return nullptr;
    if (const auto local = thread.frames.back().find(reference); local != thread.frames.back().end())
        return local->second;
    const std::lock_guard lock(thread.vm->mutex);
    const auto global = thread.vm->globals.find(reference);
    Require(global != thread.vm->globals.end(), "a stale reference");
    return global->second;
}

JavaRef ResolveAny(Thread& thread, jobject reference)
{
    Require(reference, "a null reference");
    return Resolve(thread, reference);
}

JavaRef ResolveAs(Thread& thread, jobject reference, Kind kind)
{
    const JavaRef object = ResolveAny(thread, reference);
    Require(object->kind == kind, "an object of the wrong type");
    return object;
}

void Raise(Thread& thread, const char* className)
{
    thread.pending = MakeObject(MakeClass(className));
}

bool InRange(Thread& thread, jsize start, jsize length, std::size_t size)
{
    const bool inRange = start >= 0 && length >= 0 && std::size_t(start) + std::size_t(length) <= size;
    if (!inRange)
        Raise(thread, "java/lang/ArrayIndexOutOfBoundsException");
    return inRange;
}

template <typename Id>
Id LookUp(JNIEnv* env, jclass type, const char* name, const char* signature, bool isStatic, const char* error)
{
    Thread& thread = Enter(env);
    auto& members = ResolveAs(thread, type, Kind::Class)->members;
    const auto found = members.find(std::string(name) + signature);
    if (found != members.end() && found->second.isStatic == isStatic)
        return reinterpret_cast<Id>(&found->second);
    Raise(thread, error);
    return nullptr;
}

// The member behind an identifier, which must belong to the class.
const Member& MemberOf(const JavaRef& type, const void* id)
{
    Require(type != nullptr, "a member of an object without a class");
    const auto found = std::find_if(type->members.begin(), type->members.end(),
                                    [&](const auto& entry) { return &entry.second == id; });
    Require(found != type->members.end(), "an identifier that is null or of another class");
    return found->second;
}

JavaValue FieldOf(JNIEnv* env, jobject reference, jfieldID id)
{
    const JavaRef object = ResolveAny(Enter(env), reference);
    const auto value = object->fields.find(MemberOf(object->type, id).name);
    return value == object->fields.end() ? JavaValue() : value->second;
}

std::vector<JavaValue> TakeArguments(Thread& thread, const std::string& signature, va_list list)
{
    std::vector<JavaValue> arguments;
    for (std::size_t at = 1; signature[at] != ')'; ++at) {
        const char first = signature[at];
        at = signature.find_first_not_of('[', at);
        if (signature[at] == 'L')
            at = signature.find(';', at);
        if (first == 'L' || first == '[')
            arguments.emplace_back(Resolve(thread, va_arg(list, jobject)));
        else
            arguments.emplace_back(first == 'J' ? va_arg(list, jlong) : va_arg(list, jint));
    }
    return arguments;
}

template <typename Result, char ResultLetter, typename Target>
Result JNICALL Invoke(JNIEnv* env, Target target, jmethodID id, va_list list)
{
    constexpr bool kStatic = std::is_same_v<Target, jclass>;
    Thread& thread = Enter(env);
    const JavaRef self = ResolveAny(thread, target);
    const Member& method = MemberOf(kStatic ? self : self->type, id);
    Require(method.isStatic == kStatic && method.signature.back() == ResultLetter, "the wrong kind of call");

    const JavaCall call{method.name, self, TakeArguments(thread, method.signature, list), thread.id};
    JavaValue result;
    try {
        if (method.body) {
            result = method.body(call);
        } else {
            const std::lock_guard lock(thread.vm->mutex);
            thread.vm->calls.push_back(call);
        }
    } catch (const JavaException& exception) {
        thread.pending = exception.thrown;
    }
    thread.mustCheck = true;
    if constexpr (std::is_same_v<Result, jobject>)
        return result.object ? NewLocal(thread, result.object) : nullptr;
    else
        return static_cast<Result>(result.number);
}

// Turns a lambda into a function of JNI's calling convention.
template <typename Lambda, typename Result, typename... Arguments>
Result JNICALL Trampoline(Arguments... arguments)
{
    return Lambda{}(arguments...);
}

template <typename Lambda, typename Result, typename... Arguments>
void Set(Result(JNICALL*& slot)(Arguments...), Lambda)
{
    slot = Trampoline<Lambda, Result, Arguments...>;
}

void SetReferenceFunctions(JNINativeInterface_& table)
{
    Set(table.NewGlobalRef, [](JNIEnv* env, jobject reference) {
        Thread& thread = Enter(env);
        const JavaRef object = Resolve(thread, reference);
        const std::lock_guard lock(thread.vm->mutex);
        return AddReference(*thread.vm, thread.vm->globals, object);
    });
    Set(table.DeleteGlobalRef, [](JNIEnv* env, jobject reference) {
        State& vm = *ThreadOf(env).vm;
        const std::lock_guard lock(vm.mutex);
        Require(!reference || vm.globals.erase(reference), "releasing what is no global reference");
    });
    Set(table.NewLocalRef, [](JNIEnv* env, jobject reference) {
        Thread& thread = Enter(env);
        return NewLocal(thread, Resolve(thread, reference));
    });
    Set(table.DeleteLocalRef, [](JNIEnv* env, jobject reference) {
        Require(!reference || ThreadOf(env).frames.back().erase(reference),
                "releasing what is no local reference");
    });
    Set(table.IsSameObject, [](JNIEnv* env, jobject first, jobject second) {
        return Resolve(Enter(env), first) == Resolve(Enter(env), second);
    });
    Set(table.GetJavaVM, [](JNIEnv* env, JavaVM** vm) {
        *vm = Enter(env).vm;
        return JNI_OK;
    });
    Set(table.MonitorEnter, [](JNIEnv* env, jobject reference) {
        ResolveAny(Enter(env), reference)->monitor.lock();
        ++ThreadOf(env).monitorsHeld;
        return JNI_OK;
    });
    Set(table.MonitorExit, [](JNIEnv* env, jobject reference) {
        Require(ThreadOf(env).monitorsHeld-- > 0, "leaving a monitor that is not held");
        ResolveAny(ThreadOf(env), reference)->monitor.unlock();
        return JNI_OK;
    });
}

void SetExceptionFunctions(JNINativeInterface_& table)
{
    Set(table.ExceptionCheck, [](JNIEnv* env) {
        ThreadOf(env).mustCheck = false;
        return ThreadOf(env).pending != nullptr;
    });
    Set(table.ExceptionOccurred, [](JNIEnv* env) {
        ThreadOf(env).mustCheck = false;
        return NewLocal<jthrowable>(ThreadOf(env), ThreadOf(env).pending);
    });
    Set(table.ExceptionClear, [](JNIEnv* env) {
        ThreadOf(env).mustCheck = false;
        ThreadOf(env).pending = nullptr;
    });
    Set(table.Throw, [](JNIEnv* env, jthrowable exception) {
        ThreadOf(env).pending = ResolveAs(Enter(env), exception, Kind::Instance);
        return JNI_OK;
    });
    Set(table.ThrowNew, [](JNIEnv* env, jclass type, const char*) {
        ThreadOf(env).pending = MakeObject(ResolveAs(Enter(env), type, Kind::Class));
        return JNI_OK;
    });
}

void SetMemberFunctions(JNINativeInterface_& table)
{
    Set(table.FindClass,
        [](JNIEnv* env, const char* name) { return NewLocal<jclass>(Enter(env), MakeClass(name)); });
    Set(table.GetObjectClass, [](JNIEnv* env, jobject reference) {
        return NewLocal<jclass>(Enter(env), ResolveAny(Enter(env), reference)->type);
    });
    Set(table.GetMethodID, [](JNIEnv* env, jclass type, const char* name, const char* signature) {
        return LookUp<jmethodID>(env, type, name, signature, false, "java/lang/NoSuchMethodError");
    });
    Set(table.GetStaticMethodID, [](JNIEnv* env, jclass type, const char* name, const char* signature) {
        return LookUp<jmethodID>(env, type, name, signature, true, "java/lang/NoSuchMethodError");
    });
    Set(table.GetFieldID, [](JNIEnv* env, jclass type, const char* name, const char* signature) {
        return LookUp<jfieldID>(env, type, name, signature, false, "java/lang/NoSuchFieldError");
    });
    Set(table.GetIntField, [](JNIEnv* env, jobject object, jfieldID id) {
        return static_cast<jint>(FieldOf(env, object, id).number);
    });
    Set(table.GetObjectField, [](JNIEnv* env, jobject object, jfieldID id) {
        return NewLocal(Enter(env), FieldOf(env, object, id).object);
    });
    table.CallVoidMethodV = Invoke<void, 'V', jobject>;
    table.CallBooleanMethodV = Invoke<jboolean, 'Z', jobject>;
    table.CallIntMethodV = Invoke<jint, 'I', jobject>;
    table.CallObjectMethodV = Invoke<jobject, ';', jobject>;
    table.CallStaticIntMethodV = Invoke<jint, 'I', jclass>;
}

void SetStringFunctions(JNINativeInterface_& table)
{
    Set(table.NewStringUTF, [](JNIEnv* env, const char* text) {
        return NewLocal<jstring>(Enter(env), MakeString(DecodeModifiedUtf8(text)));
    });
    Set(table.GetStringLength, [](JNIEnv* env, jstring text) {
        return static_cast<jsize>(ResolveAs(Enter(env), text, Kind::String)->units.size());
    });
    Set(table.GetStringRegion, [](JNIEnv* env, jstring text, jsize start, jsize length, jchar* out) {
        const JavaRef string = ResolveAs(Enter(env), text, Kind::String);
        if (InRange(ThreadOf(env), start, length, string->units.size()))
            std::copy_n(string->units.begin() + start, length, out);
    });
}

void SetArrayFunctions(JNINativeInterface_& table)
{
    Set(table.GetArrayLength, [](JNIEnv* env, jarray reference) {
        const JavaRef array = ResolveAny(Enter(env), reference);
        Require(array->kind == Kind::ByteArray || array->kind == Kind::ObjectArray, "the length of no array");
        return static_cast<jsize>(array->bytes.size() + array->elements.size());
    });
    Set(table.NewByteArray, [](JNIEnv* env, jsize length) {
        return NewLocal<jbyteArray>(Enter(env), MakeByteArray(Bytes(length)));
    });
    Set(table.GetByteArrayRegion,
        [](JNIEnv* env, jbyteArray reference, jsize start, jsize length, jbyte* out) {
            const JavaRef array = ResolveAs(Enter(env), reference, Kind::ByteArray);
            if (InRange(ThreadOf(env), start, length, array->bytes.size()))
                std::copy_n(array->bytes.begin() + start, length, out);
        });
    Set(table.SetByteArrayRegion,
        [](JNIEnv* env, jbyteArray reference, jsize start, jsize length, const jbyte* in) {
            const JavaRef array = ResolveAs(Enter(env), reference, Kind::ByteArray);
            if (InRange(ThreadOf(env), start, length, array->bytes.size()))
                std::copy_n(in, length, array->bytes.begin() + start);
        });
    Set(table.NewObjectArray, [](JNIEnv* env, jsize length, jclass type, jobject initial) {
        ResolveAs(Enter(env), type, Kind::Class);
        const JavaRef array = Make(Kind::ObjectArray);
        array->elements.assign(length, Resolve(Enter(env), initial));
        return NewLocal<jobjectArray>(Enter(env), array);
    });
    Set(table.SetObjectArrayElement, [](JNIEnv* env, jobjectArray reference, jsize index, jobject element) {
        const JavaRef array = ResolveAs(Enter(env), reference, Kind::ObjectArray);
        if (InRange(ThreadOf(env), index, 1, array->elements.size()))
            array->elements[index] = Resolve(Enter(env), element);
    });
    Set(table.GetDirectBufferAddress, [](JNIEnv* env, jobject reference) -> void* {
        const JavaRef buffer = ResolveAny(Enter(env), reference);
        return buffer->kind == Kind::DirectBuffer ? buffer->bytes.data() : nullptr;
    });
    Set(table.GetDirectBufferCapacity, [](JNIEnv* env, jobject reference) {
        const JavaRef buffer = ResolveAny(Enter(env), reference);
        return buffer->kind == Kind::DirectBuffer ? static_cast<jlong>(buffer->bytes.size()) : -1;
    });
}

void Unimplemented()
{
    Require(false, "a function that the fake JVM does not have yet");
}

const JNINativeInterface_* EnvFunctions()
{
    static const JNINativeInterface_ functions = [] {
        using Slots = std::array<void (*)(), sizeof(JNINativeInterface_) / sizeof(void*)>;
        Slots slots;
        slots.fill(Unimplemented);
        auto table = std::bit_cast<JNINativeInterface_>(slots);
        SetReferenceFunctions(table);
        SetExceptionFunctions(table);
        SetMemberFunctions(table);
        SetStringFunctions(table);
        SetArrayFunctions(table);
        return table;
    }();
    return &functions;
}

// The caller of these two holds the VM's mutex.
Thread* FindThread(State& vm)
{
    const auto found = vm.threads.find(std::this_thread::get_id());
    return found == vm.threads.end() ? nullptr : &found->second;
}

Thread& FindOrAddThread(State& vm)
{
    Thread& thread = vm.threads[std::this_thread::get_id()];
    thread.functions = EnvFunctions();
    thread.vm = &vm;
    thread.id = std::this_thread::get_id();
    return thread;
}

jint JNICALL GetEnv(JavaVM* javaVm, void** env, jint)
{
    auto& vm = static_cast<State&>(*javaVm);
    const std::lock_guard lock(vm.mutex);
    *env = static_cast<JNIEnv*>(FindThread(vm));
    return *env ? JNI_OK : JNI_EDETACHED;
}

jint JNICALL AttachCurrentThread(JavaVM* javaVm, void** env, void*)
{
    if (GetEnv(javaVm, env, JNI_VERSION_1_6) == JNI_OK)
        return JNI_OK;
    auto& vm = static_cast<State&>(*javaVm);
    const std::lock_guard lock(vm.mutex);
    if (vm.refusesAttachments)
        return JNI_ERR;
    Thread& thread = FindOrAddThread(vm);
    thread.attachedItself = true;
    thread.frames.emplace_back();
    ++vm.attachments;
    *env = static_cast<JNIEnv*>(&thread);
    return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM* javaVm)
{
    auto& vm = static_cast<State&>(*javaVm);
    const std::lock_guard lock(vm.mutex);
    const Thread* thread = FindThread(vm);
    if (thread && (!thread->attachedItself || thread->frames.size() > 1))
        return JNI_ERR;
    vm.threads.erase(std::this_thread::get_id());
    return JNI_OK;
}

constexpr JNIInvokeInterface_ kVmFunctions{
    .AttachCurrentThread = AttachCurrentThread, .DetachCurrentThread = DetachCurrentThread, .GetEnv = GetEnv};

Thread& OpenFrame(State& vm)
{
    const std::lock_guard lock(vm.mutex);
    Thread& thread = FindOrAddThread(vm);
    thread.frames.emplace_back();
    return thread;
}

} // namespace

std::vector<int> JavaCall::ints() const
{
    std::vector<int> numbers;
    for (const JavaValue& argument : arguments)
        numbers.push_back(static_cast<int>(argument.number));
    return numbers;
}

JavaObject& JavaObject::method(const std::string& name, const std::string& signature, JavaMethod body)
{
    members[name + signature] = {name, signature, false, std::move(body)};
    return *this;
}

JavaObject& JavaObject::staticMethod(const std::string& name, const std::string& signature, JavaMethod body)
{
    members[name + signature] = {name, signature, true, std::move(body)};
    return *this;
}

JavaObject& JavaObject::field(const std::string& name, const std::string& signature)
{
    return method(name, signature);
}

std::string JavaObject::text() const
{
    return Utf8Converter().to_bytes(units);
}

JavaRef MakeClass(const std::string& name)
{
    const JavaRef type = Make(Kind::Class);
    type->className = name;
    return type;
}

JavaRef MakeObject(const JavaRef& type)
{
    const JavaRef object = Make(Kind::Instance);
    object->type = type;
    return object;
}

JavaRef MakeString(std::string_view utf8)
{
    return MakeString(Utf8Converter().from_bytes(utf8.data(), utf8.data() + utf8.size()));
}

JavaRef MakeString(std::u16string_view units)
{
    const JavaRef string = Make(Kind::String);
    string->units = units;
    return string;
}

JavaRef MakeByteArray(Bytes bytes)
{
    return MakeWithBytes(Kind::ByteArray, std::move(bytes));
}

JavaRef MakeObjectArray(std::size_t length)
{
    const JavaRef array = Make(Kind::ObjectArray);
    array->elements.resize(length);
    return array;
}

JavaRef MakeDirectBuffer(std::size_t capacity)
{
    return MakeWithBytes(Kind::DirectBuffer, Bytes(capacity));
}

JavaRef MakeHeapBuffer(std::size_t capacity)
{
    return MakeWithBytes(Kind::HeapBuffer, Bytes(capacity));
}

FakeJvm::FakeJvm() : mState(std::make_unique<State>())
{
    mState->functions = &kVmFunctions;
}

FakeJvm::~FakeJvm() = default;

std::vector<JavaCall> FakeJvm::calls(const std::string& method) const
{
    const std::lock_guard lock(mState->mutex);
    std::vector<JavaCall> found;
    std::copy_if(mState->calls.begin(), mState->calls.end(), std::back_inserter(found),
                 [&](const JavaCall& call) { return method.empty() || call.method == method; });
    return found;
}

void FakeJvm::record(const JavaCall& call)
{
    const std::lock_guard lock(mState->mutex);
    mState->calls.push_back(call);
}

void FakeJvm::forgetCalls()
{
    const std::lock_guard lock(mState->mutex);
    mState->calls.clear();
}

int FakeJvm::globalReferences() const
{
    const std::lock_guard lock(mState->mutex);
    return static_cast<int>(mState->globals.size());
}

int FakeJvm::attachments() const
{
    const std::lock_guard lock(mState->mutex);
    return mState->attachments;
}

int FakeJvm::attachedThreads() const
{
    const std::lock_guard lock(mState->mutex);
    return static_cast<int>(std::count_if(mState->threads.begin(), mState->threads.end(),
                                          [](const auto& entry) { return entry.second.attachedItself; }));
}

void FakeJvm::refuseAttachments()
{
    const std::lock_guard lock(mState->mutex);
    mState->refusesAttachments = true;
}

FakeJvm::Frame::Frame(FakeJvm& jvm) : mThread(OpenFrame(*jvm.mState)) {}

FakeJvm::Frame::~Frame()
{
    mThread.frames.pop_back();
    if (!mThread.frames.empty())
        return;
    Require(mThread.monitorsHeld == 0, "a native returned with a monitor held");
    State& vm = *mThread.vm;
    const std::lock_guard lock(vm.mutex);
    vm.threads.erase(std::this_thread::get_id());
}

JNIEnv* FakeJvm::Frame::env() const
{
    return &mThread;
}

void FakeJvm::Frame::finish()
{
    mThread.mustCheck = false;
    if (mThread.pending)
        throw JavaException(std::exchange(mThread.pending, nullptr));
}

jobject FakeJvm::Frame::pass(const JavaRef& object)
{
    return NewLocal(mThread, object);
}

JavaRef FakeJvm::Frame::receive(jobject reference)
{
    return Resolve(mThread, reference);
}
