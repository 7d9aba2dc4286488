#pragma once
// SPV messages deleted from the list are moved whole, their ZIP included, into
// tarvelo.mesaje_sterse, from which they can be put back: ANAF keeps a message only 60 days.

#include <string>

namespace platform::pg {
class Connection;
}

namespace data::deleted_messages {

// The statement that deletes one message of anaf_e_fact_msg_toate by its key ($1 msg_data_creare,
// $2 msg_id) and keeps the row in the same statement: either both happen or neither.
const std::string& moveStatement();

// Deletes one message this way; returns whether a row was there.
bool moveToDeleted(platform::pg::Connection& connection, const std::string& dataCreare,
                   const std::string& id);

enum class Restored {
    Restored,       // back in the list, gone from the deleted ones
    NotDeleted,     // no deleted message with that id
    AlreadyListed,  // the list holds it again (fetched since); the deleted copy stays
};
// Puts back the message with id `id` last deleted, in one statement.
Restored restore(platform::pg::Connection& connection, const std::string& id);

}  // namespace data::deleted_messages
