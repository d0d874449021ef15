#pragma once
// QVRuntimeClassOf<T>(): the descriptor of a runtime class, for element classes of collections.
#include <RuntimeSystem_v2/QVRuntimeProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <type_traits>

template <class T>
const QVRuntimeClass& QVRuntimeClassOf() {
    if constexpr (std::is_base_of_v<QVRuntimeSystem, T>) {
        return QVRuntimeSystem::systemClass<T>();
    } else if constexpr (std::is_base_of_v<QVRuntimeProperty, T>) {
        return QVRuntimeProperty::propertyClass<T>();
    } else {
        static_assert(std::is_same_v<T, QVRuntimeObject>, "a runtime class");
        return QVRuntimeObjectClass();
    }
}
