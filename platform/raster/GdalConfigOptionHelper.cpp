/*
 * Holds GDAL options for each helper object and applies them around opens made on the helper's own
 * thread. Each helper lists its thread and option map in one process-wide list, whose lock also
 * guards changes to the maps. GdalOpenScope copies the calling thread's options, sets them, and
 * puts the old values back when it ends.
 */
#include "platform/raster/GdalConfigOptionHelper.h"

#include "platform/win/winbase.h"
#include "platform/win/PlatformClass.h"

#include <cpl_conv.h>

#include <algorithm>
#include <mutex>

namespace {

struct LiveHelpers {
    std::mutex lock;
    std::vector<std::pair<std::thread::id, const std::map<std::string, std::string>*>> helpers;
};

LiveHelpers& Live()
{
    static LiveHelpers* live = new LiveHelpers;  // outlives helpers released by other statics
    return *live;
}

}  // namespace

GdalConfigOptionHelper::GdalConfigOptionHelper() : m_thread(std::this_thread::get_id())
{
    LiveHelpers& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.helpers.emplace_back(m_thread, &m_options);
}

GdalConfigOptionHelper::~GdalConfigOptionHelper()
{
    LiveHelpers& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    auto& helpers = live.helpers;
    // Matched by the recorded thread, not the current one, since the last release may come from
    // another thread.
    helpers.erase(std::remove(helpers.begin(), helpers.end(), std::make_pair(m_thread, &std::as_const(m_options))),
                  helpers.end());
}

HRESULT GdalConfigOptionHelper::SetConfigOption(LPCWSTR name, LPCWSTR value)
{
    if (!name || !*name)
        return E_INVALIDARG;
    LiveHelpers& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // A null value removes the option, while an empty text stays as a value.
    if (value)
        m_options[WideToUtf8(name)] = WideToUtf8(value);
    else
        m_options.erase(WideToUtf8(name));
    return S_OK;
}

std::vector<std::pair<std::string, std::string>> GdalConfigOptionHelper::OptionsOfThisThread()
{
    std::vector<std::pair<std::string, std::string>> options;
    LiveHelpers& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    for (const auto& helper : live.helpers)
        if (helper.first == std::this_thread::get_id())
            options.insert(options.end(), helper.second->begin(), helper.second->end());
    return options;
}

GdalOpenScope::GdalOpenScope()
{
    for (const auto& option : GdalConfigOptionHelper::OptionsOfThisThread()) {
        const char* previous = CPLGetThreadLocalConfigOption(option.first.c_str(), nullptr);
        m_saved.push_back(Saved{option.first, previous ? previous : "", previous != nullptr});
        CPLSetThreadLocalConfigOption(option.first.c_str(), option.second.c_str());
    }
}

GdalOpenScope::~GdalOpenScope()
{
    // Undone backwards, since two helpers may set one name: with nothing set before, values 1 and
    // then 2 save nothing and then 1, so restoring must end with the first entry.
    for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved)
        CPLSetThreadLocalConfigOption(saved->name.c_str(), saved->present ? saved->value.c_str() : nullptr);
}

TOVI_PLATFORM_CLASS(CLSID_GDALConfigOptionHelper, GdalConfigOptionHelper)
