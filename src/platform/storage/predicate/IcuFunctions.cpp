/*
 * Opens the ICU library on first demand and hands out pointers to its functions. Icu() runs Load()
 * under the once flag, Load() fills one shared record symbol by symbol, and a release store of the
 * state then publishes it. After that the record is only read: Icu() skips the once flag when it
 * sees the loaded state, and IcuStatus() touches the reason only after its acquire load has seen
 * the failure.
 */
#include "platform/storage/predicate/IcuFunctions.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/support/Errors.h"

#ifndef VESKAL_ICU_LIBRARY
#error "the build passes the file name of the ICU library it found"
#endif

// The ICU headers rename each function to carry the library's version (u_strFoldCase is
// u_strFoldCase_72); spelling the name after that expansion finds the symbol the headers mean.
#define VESKAL_ICU_NAME_OF(name) #name
// The extra macro level lets ICU's renaming expand first, since # turns its argument into a string
// unexpanded.
#define VESKAL_ICU_SYMBOL(name) VESKAL_ICU_NAME_OF(name)

namespace predicate {

namespace {

struct Loaded {
    IcuFunctions functions;
    bool ok = false;
    std::string reason;
};

enum class State : int { NotTried, Loaded, Failed };

const char* fileName = VESKAL_ICU_LIBRARY;
std::once_flag once;
Loaded loaded;
std::atomic<State> state{State::NotTried};  // published once the load is done

template <typename Function>
bool Resolve(void* library, const char* symbol, Function* function, std::string* reason) {
    // Clears any older error, so that the text read after a failed lookup belongs to this symbol.
    dlerror();
    void* address = dlsym(library, symbol);
    if (address == nullptr) {
        const char* error = dlerror();
        *reason = std::string(fileName) + " has no " + symbol + ": " +
                  (error != nullptr ? error : "no such symbol");
        return false;
    }
    *function = reinterpret_cast<Function>(address);
    return true;
}

void Load() {
    // Never closed: the folds of every thread may call into it until the process ends.
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        loaded.reason = std::string("the Unicode library ") + fileName +
                        ", needed to fold text that is not ASCII, cannot be loaded: " +
                        (error != nullptr ? error : "unknown reason");
        return;
    }
    IcuFunctions& f = loaded.functions;
    std::string& reason = loaded.reason;
    // The chain stops at the first missing symbol, so the reason names that one. Earlier pointers
    // may be filled by then, which is why Icu() goes by ok and not by the pointers.
    loaded.ok =
        Resolve(library, VESKAL_ICU_SYMBOL(unorm2_getNFKDInstance), &f.getNfkdInstance, &reason) &&
        Resolve(library, VESKAL_ICU_SYMBOL(unorm2_normalize), &f.normalize, &reason) &&
        Resolve(library, VESKAL_ICU_SYMBOL(u_strFoldCase), &f.strFoldCase, &reason) &&
        Resolve(library, VESKAL_ICU_SYMBOL(u_foldCase), &f.foldCase, &reason) &&
        Resolve(library, VESKAL_ICU_SYMBOL(u_getCombiningClass), &f.getCombiningClass, &reason) &&
        Resolve(library, VESKAL_ICU_SYMBOL(u_charType), &f.charType, &reason);
}

}  // namespace

const IcuFunctions* Icu() {
    if (state.load(std::memory_order_acquire) == State::Loaded) {
        return &loaded.functions;
    }
    // Threads that arrive during the load wait here. Load() returns normally on failure too, which
    // uses up the flag, so a failed load is not repeated.
    std::call_once(once, [] {
        Load();
        state.store(loaded.ok ? State::Loaded : State::Failed, std::memory_order_release);
    });
    return loaded.ok ? &loaded.functions : nullptr;
}

status_t IcuStatus(std::string* reason) {
    if (state.load(std::memory_order_acquire) != State::Failed) {
        return B_OK;
    }
    if (reason != nullptr) {
        *reason = loaded.reason;
    }
    return B_MISSING_LIBRARY;
}

const char* IcuLibraryName() {
    // The build's name and not fileName, so a name set for testing does not show here.
    return VESKAL_ICU_LIBRARY;
}

void SetIcuLibraryForTesting(const char* name) {
    fileName = name;
}

}  // namespace predicate
