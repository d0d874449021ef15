#include <RuntimeSystem_v2/QVRuntimeClass.h>
#include <RuntimeSystem_v2/QVRuntimePlist.h>


using Platform::Plist::Type;
using Platform::Plist::Value;

bool QVPlistIsKindOfClass(const Value& value, QVPlistClass plistClass) {
    switch (plistClass) {
    case QVPlistClass::Number: return value.isBoolean() || value.isInteger() || value.isReal();
    case QVPlistClass::String: return value.isString();
    case QVPlistClass::Date: return value.isDate();
    case QVPlistClass::Data: return value.isData();
    case QVPlistClass::Array: return value.isArray();
    case QVPlistClass::Dictionary: return value.isDictionary();
    }
    return false;
}

const char* QVPlistClassName(QVPlistClass plistClass) {
    switch (plistClass) {
    case QVPlistClass::Number: return "NSNumber";
    case QVPlistClass::String: return "NSString";
    case QVPlistClass::Date: return "NSDate";
    case QVPlistClass::Data: return "NSData";
    case QVPlistClass::Array: return "NSArray";
    case QVPlistClass::Dictionary: return "NSDictionary";
    }
    return "";
}

std::string QVPlistValueClassName(const QVPlistValue& value) {
    if (!value) return "nil";
    switch (value->type()) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Real: return QVPlistClassName(QVPlistClass::Number);
    case Type::String: return QVPlistClassName(QVPlistClass::String);
    case Type::Data: return QVPlistClassName(QVPlistClass::Data);
    case Type::Date: return QVPlistClassName(QVPlistClass::Date);
    case Type::Array: return QVPlistClassName(QVPlistClass::Array);
    case Type::Dictionary: return QVPlistClassName(QVPlistClass::Dictionary);
    case Type::UID: return "UID";
    }
    return "";
}

Value QVEmptyDataPlaceholder() {
    return Value(Platform::Plist::Data{});
}

bool QVIsEmptyDataPlaceholder(const QVPlistValue& value) {
    return value && QVIsEmptyDataPlaceholder(*value);
}

bool QVIsEmptyDataPlaceholder(const Value& value) {
    return value.isData() && value.data()->empty();
}

const QVRuntimeClass& QVRuntimeClass::plist(QVPlistClass plistClass) {
    static const QVRuntimeClass classes[] = {
        {Kind::Plist, QVPlistClassName(QVPlistClass::Number), QVPlistClass::Number, nullptr, nullptr, nullptr},
        {Kind::Plist, QVPlistClassName(QVPlistClass::String), QVPlistClass::String, nullptr, nullptr, nullptr},
        {Kind::Plist, QVPlistClassName(QVPlistClass::Date), QVPlistClass::Date, nullptr, nullptr, nullptr},
        {Kind::Plist, QVPlistClassName(QVPlistClass::Data), QVPlistClass::Data, nullptr, nullptr, nullptr},
        {Kind::Plist, QVPlistClassName(QVPlistClass::Array), QVPlistClass::Array, nullptr, nullptr, nullptr},
        {Kind::Plist, QVPlistClassName(QVPlistClass::Dictionary), QVPlistClass::Dictionary, nullptr, nullptr, nullptr},
    };
    return classes[std::size_t(plistClass)];
}
