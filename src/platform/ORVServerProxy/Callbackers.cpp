#include "Callbackers.h"

std::map<std::string, Callbackers::CallbackerList> Callbackers::s_callbackers;
std::mutex Callbackers::s_callbackersMutex;

Callbackers::CallbackerWrapperBase::~CallbackerWrapperBase() = default;
