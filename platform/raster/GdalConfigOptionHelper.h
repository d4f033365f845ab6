// The reader options of IGDALConfigOptionHelper. GDAL keeps its configuration options for the
// whole process, so options set there would change how every other part of the process opens
// files: the helper instead keeps its options and puts them in force, as GDAL's thread-local
// options, only around the opens made on its own thread while it lives (GdalOpenScope).
#pragma once

#include "interfaces/multidimensional.h"
#include "platform/win/PlatformObject.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class GdalConfigOptionHelper final : public PlatformObject<GdalConfigOptionHelper, IGDALConfigOptionHelper> {
public:
    GdalConfigOptionHelper();
    ~GdalConfigOptionHelper() override;

    HRESULT SetConfigOption(LPCWSTR name, LPCWSTR value) override;

    // The options of the helpers alive on the calling thread, older helpers first.
    static std::vector<std::pair<std::string, std::string>> OptionsOfThisThread();

private:
    const std::thread::id m_thread;
    std::map<std::string, std::string> m_options;
};

// Puts the options of the calling thread's helpers in force for its lifetime (around one GDAL
// open) and restores the thread's previous values after.
class GdalOpenScope {
public:
    GdalOpenScope();
    ~GdalOpenScope();
    GdalOpenScope(const GdalOpenScope&) = delete;
    GdalOpenScope& operator=(const GdalOpenScope&) = delete;

private:
    // Name, previous value and whether there was one.
    struct Saved {
        std::string name;
        std::string value;
        bool present = false;
    };
    std::vector<Saved> m_saved;
};
