// One implementation of an interface that the whole process uses, replaceable at run time
// (the tests' switches around the real storage backends): the one installed last, else the
// real one, made on first use.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <typename Interface, typename Real>
class Replaceable {
public:
    static std::shared_ptr<Interface> Active() {
        Replaceable& self = The();
        std::lock_guard<std::mutex> guard(self.lock_);
        if (self.installed_) {
            return self.installed_;
        }
        static const std::shared_ptr<Interface> real = std::make_shared<Real>();
        return real;
    }
    // Installs one (null: back to the real one); returns the one it replaces.
    static std::shared_ptr<Interface> Install(std::shared_ptr<Interface> replacement) {
        Replaceable& self = The();
        std::lock_guard<std::mutex> guard(self.lock_);
        std::swap(self.installed_, replacement);
        return replacement;
    }

private:
    static Replaceable& The() {
        static Replaceable replaceable;
        return replaceable;
    }
    std::mutex lock_;
    std::shared_ptr<Interface> installed_;
};
