#pragma once

#include <QVariant>

#include <utility>

// A bundle of values the client hands to a library whose meaning the two sides agree on per call.
// A study-report target: value1 is the user whose report is asked for, value2 the identify value.
class OpaqueCommonPod
{
public:
    OpaqueCommonPod() = default;
    OpaqueCommonPod(QVariant value1, QVariant value2, QVariant value3 = {}, QVariant value4 = {})
        : value1(std::move(value1))
        , value2(std::move(value2))
        , value3(std::move(value3))
        , value4(std::move(value4))
    {}

    QVariant value1;
    QVariant value2;
    QVariant value3;
    QVariant value4;
};
