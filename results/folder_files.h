// What a result folder holds, by name: the one list that the jobs writing a
// folder and the history, ☆ and derived results reading it share. A folder
// is a result folder when it holds RECIPE_FILE (one character) or CAST_FILE
// (a cast); the pictures beside them are named by the jobs.
#pragma once

namespace mirune {

inline constexpr char RECIPE_FILE[] = "recipe.json";    // a single character's or mascot's recipe
inline constexpr char CAST_FILE[] = "cast.json";        // a cast's plan and members
inline constexpr char DB_FILE[] = "character_db.yaml";  // the database entries of the folder's characters

// The small files of marks, each replaced whole when it changes:
inline constexpr char SLOTS_FILE[] = "slots.json";            // how many pictures a job asked for, which failed
inline constexpr char STOPPED_FILE[] = "stopped.json";        // the user stopped the job: {"stopped": time}
inline constexpr char FAVOURITES_FILE[] = "favourites.json";  // the ☆ marks: {"favourites": [file names]}

}  // namespace mirune
