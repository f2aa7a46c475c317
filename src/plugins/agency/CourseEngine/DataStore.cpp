#include "DataStore.h"

#include <QMetaType>

namespace OrvEngine {

DataStore::DataStore(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<DataStore::EnSceneCase>("OrvEngine::DataStore::EnSceneCase");
}

DataStore::~DataStore() = default;

void DataStore::init(quint64 myUid)
{
    m_myUid = myUid;
}

} // namespace OrvEngine
