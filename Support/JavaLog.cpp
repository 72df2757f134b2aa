// Log lines on their way to Java or to standard output.
#include "Support/JavaLog.h"

#include "Support/Jni.h"
#include "Support/Lock.h"
#include "Support/SafeC.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

constexpr std::size_t kLevelCapacity = 16;
constexpr std::size_t kTextCapacity = 1024;

PRINTF_LIKE(1, 0) std::string Formatted(const char* format, std::va_list arguments)
{
    std::va_list measured;
    va_copy(measured, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);

    std::string text(std::max(length, 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// One write for the whole line, so that lines from two threads stay apart.
void PrintLine(int level, const std::string& text)
{
    std::printf("[%i] %s\n", level, text.c_str());
    std::fflush(stdout);
}

void StoreString(JNIEnv* env, jobjectArray array, jsize index, const char* text)
{
    const LocalRef element = NewJavaString(env, text);
    env->SetObjectArrayElement(array, index, element.get());
    SetAsideException(env);
}

void SendLine(JNIEnv* env, const LogTarget& target, int level, const char* text)
{
    char levelText[kLevelCapacity];
    snprintf_s_i(levelText, sizeof levelText, "[%i]", level);

    const LocalRef stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass)
        return;
    const LocalRef line(env, env->NewObjectArray(2, stringClass.get(), nullptr));
    if (!line)
        return;
    StoreString(env, line.get(), 0, levelText);
    StoreString(env, line.get(), 1, text);
    CallVoid(env, target.object, target.method, line.get());
}

void Say(const LogTarget& target, const char* logger, int level, std::string text)
{
    if (!target.method)
        return PrintLine(level, text);
    if (text.size() >= kTextCapacity)
        text.resize(kTextCapacity - 1);
    if (const AttachedEnv env(target.vm); env)
        SendLine(env, target, level, text.c_str());
    else
        std::printf("%s AttachCurrentThread falied\n", logger);
}

} // namespace

void DeliverLog(const LogTarget& target, const char* logger, int level, const char* format,
                std::va_list arguments) noexcept
{
    try {
        std::string text = Formatted(format, arguments);
        if (!HeldLocks::MustWait())
            return Say(target, logger, level, std::move(text));
        HeldLocks::Defer([target, logger, level, text = std::move(text)] {
            try {
                Say(target, logger, level, text);
            } catch (const std::bad_alloc&) {
            }
        });
    } catch (const std::bad_alloc&) {
        // The line is lost; the work that it speaks of goes on.
    }
}
