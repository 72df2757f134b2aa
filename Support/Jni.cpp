// The JNI scope guards and the setting aside of Java exceptions.
#include "Support/Jni.h"

#include "Support/Text.h"

#include <exception>
#include <new>

namespace {

// The innermost native of this thread: a callback may enter the library again.
thread_local NativeCall* gCurrentCall = nullptr;

void ThrowInJava(JNIEnv* env, const char* className, const char* message)
{
    SetAsideException(env);
    if (const LocalRef type(env, env->FindClass(className)); type)
        env->ThrowNew(type.get(), message);
}

jmethodID WithoutException(JNIEnv* env, jmethodID method)
{
    if (env->ExceptionCheck())
        env->ExceptionClear();
    return method;
}

} // namespace

bool SetAsideException(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    const jthrowable exception = env->ExceptionOccurred();
    env->ExceptionClear();
    if (gCurrentCall && !gCurrentCall->mFirstException)
        gCurrentCall->mFirstException = env->NewGlobalRef(exception);
    env->DeleteLocalRef(exception);
    return true;
}

std::optional<std::string> TakeException(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return std::nullopt;
    const jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    const LocalRef exception(env, thrown);
    const LocalRef type(env, env->GetObjectClass(exception.get()));
    const jmethodID toString = FindMethod(env, type.get(), "toString", "()Ljava/lang/String;");
    const auto described =
        toString ? static_cast<jstring>(env->CallObjectMethod(exception.get(), toString)) : nullptr;
    if (env->ExceptionCheck())
        env->ExceptionClear();
    const LocalRef text(env, described);
    return text ? ModifiedUtf8Of(env, text.get()) : "an exception without a text";
}

NativeCall::NativeCall(JNIEnv* env) : mEnv(env), mOuter(std::exchange(gCurrentCall, this)) {}

NativeCall::~NativeCall()
{
    if (mFirstException) {
        SetAsideException(mEnv);
        mEnv->Throw(static_cast<jthrowable>(mFirstException));
        mEnv->DeleteGlobalRef(mFirstException);
    }
    gCurrentCall = mOuter;
}

void NativeCall::reportCurrentException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        ThrowInJava(mEnv, "java/lang/OutOfMemoryError", "out of native memory");
    } catch (...) {
        ThrowInJava(mEnv, "java/lang/RuntimeException", "unexpected failure in native code");
    }
}

JavaVM* JavaVmOf(JNIEnv* env)
{
    JavaVM* vm = nullptr;
    return env->GetJavaVM(&vm) == JNI_OK ? vm : nullptr;
}

AttachedEnv::AttachedEnv(JavaVM* vm)
{
    if (!vm)
        return;
    void* env = nullptr;
    jint status = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (status == JNI_EDETACHED) {
        status = vm->AttachCurrentThread(&env, nullptr);
        mAttachedTo = status == JNI_OK ? vm : nullptr;
    }
    if (status == JNI_OK)
        mEnv = static_cast<JNIEnv*>(env);
}

AttachedEnv::~AttachedEnv()
{
    if (mAttachedTo)
        mAttachedTo->DetachCurrentThread();
}

GlobalRef::GlobalRef(JNIEnv* env, jobject object)
    : mVm(JavaVmOf(env)), mReference(object ? env->NewGlobalRef(object) : nullptr)
{
    if (object && !mReference)
        throw std::bad_alloc();
}

GlobalRef& GlobalRef::operator=(GlobalRef&& other) noexcept
{
    if (this != &other) {
        reset();
        mVm = other.mVm;
        mReference = std::exchange(other.mReference, nullptr);
    }
    return *this;
}

void GlobalRef::reset()
{
    if (!mReference)
        return;
    if (const AttachedEnv env(mVm); env)
        env->DeleteGlobalRef(mReference);
    mReference = nullptr;
}

MonitorLock::MonitorLock(JNIEnv* env, jobject object) : mEnv(env)
{
    if (object && env->MonitorEnter(object) == JNI_OK)
        mHeld = object;
    SetAsideException(env);
}

MonitorLock::~MonitorLock()
{
    if (mHeld)
        mEnv->MonitorExit(mHeld);
}

MutableByteSpan DirectBytesOf(JNIEnv* env, jobject buffer)
{
    if (!buffer)
        return {};
    auto* address = static_cast<std::uint8_t*>(env->GetDirectBufferAddress(buffer));
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (!address || capacity <= 0)
        return {};
    return {address, static_cast<std::size_t>(capacity)};
}

std::u16string Utf16Of(JNIEnv* env, jstring text)
{
    if (!text)
        return {};
    const jsize length = env->GetStringLength(text);
    std::u16string units(length, u'\0');
    env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
    SetAsideException(env);
    return units;
}

std::string Utf8Of(JNIEnv* env, jstring text)
{
    return ToUtf8(Utf16Of(env, text));
}

std::string ModifiedUtf8Of(JNIEnv* env, jstring text)
{
    return ToModifiedUtf8(Utf8Of(env, text));
}

LocalRef<jstring> NewJavaString(JNIEnv* env, std::string_view bytes)
{
    return {env, env->NewStringUTF(ToModifiedUtf8(bytes).c_str())};
}

LocalRef<jbyteArray> NewJavaBytes(JNIEnv* env, ByteSpan bytes)
{
    const auto length = static_cast<jsize>(bytes.size());
    LocalRef array(env, env->NewByteArray(length));
    if (array) {
        env->SetByteArrayRegion(array.get(), 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
        SetAsideException(env);
    }
    return array;
}

jmethodID FindMethod(JNIEnv* env, jclass type, const char* name, const char* signature)
{
    return type ? WithoutException(env, env->GetMethodID(type, name, signature)) : nullptr;
}

jmethodID FindStaticMethod(JNIEnv* env, jclass type, const char* name, const char* signature)
{
    return type ? WithoutException(env, env->GetStaticMethodID(type, name, signature)) : nullptr;
}

jfieldID FindField(JNIEnv* env, jclass type, const char* name, const char* signature)
{
    const jfieldID field = type ? env->GetFieldID(type, name, signature) : nullptr;
    SetAsideException(env);
    return field;
}
