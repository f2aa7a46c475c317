#pragma once

// The server-proxy library: requests and their sequence numbers, the service's messages, the
// transport, the listener registry and the library's switches.

#include <ORVServerProxy/Callbackers.h>
#include <ORVServerProxy/ClassroomMessages.h>
#include <ORVServerProxy/ClientMessages.h>
#include <ORVServerProxy/Configuration.h>
#include <ORVServerProxy/CourseMessages.h>
#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/JointClass.h>
#include <ORVServerProxy/LessonMessages.h>
#include <ORVServerProxy/ListenAble.h>
#include <ORVServerProxy/Listener.h>
#include <ORVServerProxy/MessageProcessor.h>
#include <ORVServerProxy/MetaTypes.h>
#include <ORVServerProxy/RedidOrfo.h>
#include <ORVServerProxy/SchoolMessages.h>
#include <ORVServerProxy/SignalTemplateHelper.h>
#include <ORVServerProxy/SnapshotMessages.h>
#include <ORVServerProxy/Transport.h>
