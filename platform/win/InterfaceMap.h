// Interface maps as type lists: a class names the interfaces it implements once, and the
// lookup answers each of them and every interface it extends (through InterfaceBase).
#pragma once

#include "platform/win/com.h"

#include <type_traits>

namespace interface_map {

// True when an interface of type I answers iid: I itself or one of the interfaces it extends,
// IUnknown excluded (the object base answers IUnknown with its own identity).
template <class I>
constexpr bool Answers(REFIID iid)
{
    if constexpr (std::is_same_v<I, IUnknown>) {
        return false;
    } else {
        return iid == IidOf<I>::value || Answers<typename I::InterfaceBase>(iid);
    }
}

// Finds the first listed interface that answers iid and returns the object's pointer to it,
// or NULL. No reference is added.
template <class Object, class... Interfaces>
IUnknown* Find(Object* object, REFIID iid)
{
    IUnknown* found = nullptr;
    (void)((Answers<Interfaces>(iid) && (found = static_cast<IUnknown*>(static_cast<Interfaces*>(object))) != nullptr) ||
           ...);
    return found;
}

}  // namespace interface_map
