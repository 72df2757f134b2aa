// A library whose static object faults in its destructor, which runs as the process ends.
namespace {

struct FaultsWhenDestroyed {
    ~FaultsWhenDestroyed() { *static_cast<volatile int*>(nullptr) = 1; }
} object;

} // namespace

extern "C" __declspec(dllexport) int ExitWitnessLoaded()
{
    return 1;
}
