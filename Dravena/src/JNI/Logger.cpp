// The logger. A line on its way keeps the Java object alive, whatever another thread does meanwhile.
#include "JNI/Logger.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Support/Immortal.h"
#include "Support/JavaLog.h"
#include "Support/Jni.h"

namespace {

struct JavaLogger {
    GlobalRef debugObj;
    jmethodID dbgVMPrintMid;
};

SharedSlot<JavaLogger> logger;

} // namespace

void BindLogger(JNIEnv* env, jobject object, jclass type)
{
    const jmethodID method = FindMethod(env, type, "dbgVMPrint", "([Ljava/lang/Object;)V");
    logger.exchange(std::make_shared<JavaLogger>(JavaLogger{GlobalRef(env, object), method}));
}

void UnbindLogger()
{
    logger.exchange(nullptr);
}

void _DbgVMPrint(int level, const char* format, ...)
{
    LogTarget target;
    const auto java = logger.load();
    if (java)
        target = {java->debugObj.vm(), java->debugObj.get(), java->dbgVMPrintMid, java};
    std::va_list arguments;
    va_start(arguments, format);
    DeliverLog(target, __func__, level, format, arguments);
    va_end(arguments);
}
