/*
 * Holds the built-in phrase tables and prompt texts the builder uses beside the loaded catalogue:
 * eye-angle, face-shape and expression rows, the men's per-part tables, colour swatches, the fixed
 * framing, free-text and eye-reference notes, and the women's and men's archetype presets. Rows
 * are id, Japanese label and English phrase, found by id with find_row; men's tables and swatches
 * are found by part name through male_table and swatch_table. All are namespace-scope constants
 * initialised in file order, which is why FACE_SHAPE must come before MALE.
 */
#include "recipe/tables.h"

// The phrases below were tuned against the image generators: change a word
// only with a reason, and keep the order of the rows (it numbers the
// thumbnails). The definitions depend on each other in this file's order.

namespace mirune {

// A linear scan returning the first row with that id, so a repeated id would hide later rows; an
// unknown id gives nullptr rather than throwing.
const PartRow* find_row(const PartTable& table, std::string_view id) {
  for (const PartRow& row : table) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The "standard" row has an empty phrase, which build turns into no line; the other phrases carry
// their own "Eye angle: " label and final period because build writes this line with neither lead
// nor end.
const PartTable EYE_ANGLE = {
    {"standard", "標準", ""},
    {"tsurime", "ツリ目",
     "Eye angle: upturned eyes; the outer corners are clearly raised above the inner corners and the upper "
     "eyelid line slants upward toward the temples. Sharp, confident gaze."},
    {"tareme", "タレ目",
     "Eye angle: droopy eyes; the outer corners are clearly lower than the inner corners and the upper eyelid "
     "line slants downward toward the temples. Soft, gentle gaze."},
};

// Face-shape phrases are bare noun phrases without a period; build adds "Face shape: " and the
// full stop. The men's list adds "square" through male_face_shape.
const PartTable FACE_SHAPE = {
    {"round", "丸顔",
     "very round face with full cheeks and a short, wide rounded chin; the face is almost as wide as it is tall"},
    {"oval", "標準（卵形）", "standard soft oval face"},
    {"long", "面長",
     "long narrow oval face with a long chin and slim cheeks; the face is clearly taller than it is wide"},
    {"sharp", "細いあご", "slim face with a sharp, pointed V-shaped chin and a narrow jaw"},
};

// Shared by women and men; every archetype below names one of these seven ids as its expression.
const PartTable EXPRESSION = {
    {"smile", "微笑み", "gentle smile"},
    {"grin", "満面の笑み", "big bright grin showing teeth, energetic and cheerful"},
    {"calm", "真顔", "calm, serious expression with closed lips"},
    {"blank", "無表情", "blank, expressionless face, mouth a small flat line, quiet and distant"},
    {"smirk", "自信の笑み", "confident lopsided smirk, one corner of the mouth raised"},
    {"shy", "照れ", "shy, slightly embarrassed smile with a light blush"},
    {"angry", "むっ", "pouting, slightly annoyed expression"},
};

namespace {

// Copies FACE_SHAPE, which must already be initialised because MALE calls this during the same
// file's static initialisation, and inserts "square" at index 3, giving round, oval, long, square,
// sharp.
PartTable male_face_shape() {
  PartTable table = FACE_SHAPE;
  table.insert(table.begin() + 3, PartRow{"square", "四角いあご", "square face with a strong wide square jaw"});
  return table;
}

}  // namespace

// Each pair maps a part name to the men's rows for that part, with ids restarting at "1" per part;
// eyes stop at "5", so a men's eyes id "9" finds no row and attaches no sheet.
const std::vector<std::pair<std::string, PartTable>> MALE = {
    {"eyes",
     {
         {"1", "大きめ丸（少年）", "large round eyes with big irises, boyish youthful look"},
         {"2", "標準", "standard anime eyes of medium size"},
         {"3", "切れ長", "narrow almond-shaped eyes, long and slim with tapering outer corners, cool look"},
         {"4", "三白眼",
          "sharp fierce eyes with small irises showing white above and below (sanpaku), intimidating look"},
         {"5", "眠そう", "half-closed sleepy eyes, the upper lids cover the top half of the irises"},
     }},
    {"eyebrows",
     {
         {"1", "ナチュラル", "natural eyebrows"},
         {"2", "細眉", "thin fine eyebrows"},
         {"3", "太眉", "thick bold heavy eyebrows"},
         {"4", "きりっと並行", "straight horizontal sharp eyebrows"},
         {"5", "吊り上がり", "angled eyebrows rising steeply toward the temples, stern look"},
         {"6", "下がり眉", "downturned eyebrows sloping down toward the temples, gentle troubled look"},
     }},
    {"hair_back",
     {
         {"1", "坊主", "buzz cut, very short"},
         {"2", "スポーツ刈り", "short sporty crew cut"},
         {"3", "ツーブロック", "two-block undercut: short sides, longer top"},
         {"4", "マッシュ", "mushroom cut with heavy full bangs"},
         {"5", "センター分け", "center-parted medium hair"},
         {"6", "七三", "neat side-parted business haircut (7:3 part)"},
         {"7", "オールバック", "slicked-back hair, forehead fully visible"},
         {"8", "無造作ウルフ", "messy wolf cut, layered and tousled"},
         {"9", "長髪ひとつ結び", "long hair tied back in a low ponytail"},
         {"10", "くせ毛", "short curly wavy hair"},
     }},
    {"facial_hair",
     {
         {"1", "なし", "clean-shaven"},
         {"2", "無精ひげ", "light stubble (five o'clock shadow) on the jaw and chin"},
         {"3", "口ひげ", "mustache only"},
         {"4", "あごひげ", "chin beard (goatee) only"},
         {"5", "口ひげ＋あごひげ", "short mustache and short trimmed beard"},
         {"6", "フルひげ", "full thick beard"},
     }},
    {"body",
     {
         {"1", "細身", "slim lean build, narrow shoulders"},
         {"2", "標準", "average build"},
         {"3", "筋肉質", "athletic muscular build, broad shoulders, defined arms"},
         {"4", "がっしり大柄", "big heavy-set burly build, very broad and thick"},
         {"5", "ぽっちゃり", "chubby round build with a round belly"},
     }},
    {"face_shape", male_face_shape()},
    {"age",
     {
         {"10s", "10代", "teenage boy"},
         {"20s", "20代", "young man in his twenties"},
         {"30-40s", "30〜40代", "man around 40"},
         {"50-60s", "50〜60代", "man around 58 with some gray hair"},
         {"70s", "70代〜", "elderly man around 75 with gray hair and wrinkles"},
     }},
    {"outfit",
     {
         {"1", "学ラン", "black gakuran school uniform"},
         {"2", "ブレザー", "blazer school uniform with necktie"},
         {"3", "スーツ", "business suit with necktie"},
         {"4", "白衣", "white lab coat over a shirt"},
         {"5", "パーカー", "casual hoodie and jeans"},
         {"6", "Tシャツ＋ジーンズ", "T-shirt and jeans"},
         {"7", "迷彩服（自衛隊）", "Japan Self-Defense Forces camouflage combat uniform"},
         {"8", "作業着", "work coveralls"},
         {"9", "ジャージ", "tracksuit"},
         {"10", "着流し", "Japanese kimono (kinagashi) with geta"},
         {"11", "執事服", "butler outfit (tailcoat)"},
         {"12", "軽装鎧", "fantasy light armor"},
     }},
};

// A linear search by part name; a part with no men's table, such as "bangs" or "hair_color", gives
// nullptr, and the returned pointer stays valid because MALE is a const table that lives as long
// as the program.
const PartTable* male_table(std::string_view part) {
  for (const auto& [id, table] : MALE) {
    if (id == part) return &table;
  }
  return nullptr;
}

// Each pair maps a colour part to id and swatch pairs; every hair colour named by ARCHETYPES and
// ARCHETYPES_MALE is an id in the hair_color list.
const std::vector<std::pair<std::string, SwatchTable>> SWATCH = {
    {"hair_color",
     {
         {"black", "#15151a"},
         {"navy", "#1f2a52"},
         {"dark_brown", "#4a2e1f"},
         {"light_brown", "#a36b3f"},
         {"blonde", "#f2cf5b"},
         {"platinum", "#efe6c8"},
         {"silver", "#c7cbd3"},
         {"white", "#f8f8f8"},
         {"red", "#b3202a"},
         {"orange", "#ff8a1f"},
         {"pink", "#f6a8c4"},
         {"purple", "#a98ad6"},
         {"light_blue", "#8fd0f2"},
         {"green", "#8fe0b8"},
     }},
    {"eye_color",
     {
         {"black", "#2a1d17"},
         {"brown", "#8a5a32"},
         {"amber", "#e0a02a"},
         {"green", "#1fa060"},
         {"blue", "#2350b8"},
         {"light_blue", "#7fd8e6"},
         {"purple", "#8a4fd0"},
         {"red", "#c8202e"},
         {"pink", "#ef7fa8"},
         {"gray", "#8a909a"},
     }},
};

// An unknown part gets a reference to a function-local empty table, made once on first use, so
// callers can iterate the result with no null check.
const SwatchTable& swatch_table(std::string_view part) {
  static const SwatchTable none;
  for (const auto& [id, table] : SWATCH) {
    if (id == part) return table;
  }
  return none;
}

// build writes this as the second prompt line, after the art style; prompt_test.cc repeats it word
// for word.
const std::string FRAMING =
    "Character portrait, bust-up shot, facing straight toward the viewer (front view). The whole head including "
    "the top of the hair is fully inside the frame with a little margin above it, and both shoulders are fully "
    "visible. Solid white background, vertical 3:4. Single character only. No text.";

// Ends in ": " so the user's free text follows on the same line, and build adds no period after
// it.
const std::string FREE_NOTE =
    "Additional instructions from the user (accessories, pose, etc.). If any of these conflict with an item above "
    "(including outfit, expression, pose or framing), follow THESE instructions and ignore the conflicting item "
    "above: ";

// Holds one "{n}" that build replaces with the selected eyes id; build writes it after a blank
// line and only when it also attaches the sheet.
const std::string EYE_REF_NOTE =
    "The attached image is a catalog sheet of numbered eye shapes. Draw the eyes in the shape of option {n} on "
    "that sheet. Use it only for the eye shape; ignore its hair, face, skin and colors. Hair, eye color and "
    "everything else follow the description above.";

// Women's templates and most men's leave the trailing fields out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Fields: ja, note, expression, eyes, eye_angle, eyebrows, face_shape,
// hair_back, bangs, hair_color, facial_hair, body, age, extra.
const std::vector<Archetype> ARCHETYPES = {
    {"委員長", "真面目で責任感が強い", "calm", "4", "tsurime", "4", "sharp", {"4", "6"}, {"1"}, {"black", "navy"}},
    {"元気", "明るく元気でムードメーカー", "grin", "1", "standard", "3", "round", {"6", "7", "1"}, {"3", "2"},
     {"orange", "red", "light_brown"}},
    {"おっとり", "穏やかでマイペース", "smile", "2", "tareme", "1", "oval", {"5", "4"}, {"2"},
     {"pink", "light_brown", "platinum"}},
    {"無口", "物静かで感情を表に出さない", "blank", "5", "standard", "2", "oval", {"2", "3"}, {"5"},
     {"silver", "white", "light_blue"}},
    {"ボーイッシュ", "さっぱりした性格で運動が得意", "smirk", "3", "tsurime", "1", "long", {"1", "2"}, {"4"},
     {"blonde", "dark_brown"}},
    {"お嬢様", "上品で少し世間知らず", "smile", "3", "standard", "1", "sharp", {"5", "8", "4"}, {"6", "4"},
     {"blonde", "platinum"}},
    {"小悪魔", "いたずら好きで人をからかう", "smirk", "2", "tsurime", "2", "oval", {"7", "8"}, {"2"},
     {"purple", "pink"}},
    {"天然", "のんびりしていて少しずれている", "shy", "1", "tareme", "5", "round", {"3", "8"}, {"1"},
     {"light_blue", "green"}},
    {"ツンデレ", "素直になれない意地っ張り", "angry", "2", "tsurime", "3", "oval", {"7"}, {"1"},
     {"red", "orange", "blonde"}},
    {"クールな先輩", "落ち着いていて頼れる", "calm", "4", "standard", "4", "long", {"4", "3"}, {"4", "3"},
     {"navy", "purple", "black"}},
};

// Men's rows go past hair_color: bangs is left as {}, then facial_hair and body, with age and
// extra only where set, so メガネの秀才 passes "" for age to reach its extra text. Each eyes, eyebrows,
// hair_back, facial_hair, body, face_shape and age id here exists in the matching MALE table, and
// "square" exists only in the men's face shapes. Women's rows stop after hair_color, leaving the
// later fields value-initialised to empty, which is why the missing-initialiser warning is
// switched off above.
const std::vector<Archetype> ARCHETYPES_MALE = {
    {"熱血", "まっすぐで暑苦しいほど一生懸命", "grin", "1", "standard", "3", "square", {"2", "8"}, {},
     {"red", "orange", "black"}, "1", "3"},
    {"クール", "冷静で口数が少ない", "calm", "3", "tsurime", "4", "sharp", {"5", "3"}, {}, {"silver", "navy", "black"},
     "1", "1"},
    {"メガネの秀才", "理屈っぽい頭脳派。メガネをかけている", "smirk", "2", "standard", "2", "long", {"6", "4"}, {},
     {"dark_brown", "black"}, "1", "1", "", "wearing thin rectangular glasses"},
    {"お調子者", "軽いノリでムードメーカー", "grin", "2", "tareme", "1", "oval", {"8", "10", "3"}, {},
     {"blonde", "light_brown", "orange"}, "1", "2"},
    {"頼れる上官", "厳しいが部下思いの指揮官", "calm", "4", "standard", "5", "square", {"2", "1"}, {},
     {"black", "dark_brown"}, "2", "4", "30-40s"},
    {"老練な師匠", "経験豊富で何事にも動じない", "smile", "5", "tareme", "3", "long", {"7", "9"}, {},
     {"white", "silver"}, "5", "2", "50-60s"},
    {"優しい大男", "体は大きいが気が優しい", "shy", "1", "tareme", "6", "round", {"1", "10"}, {},
     {"light_brown", "dark_brown"}, "1", "5"},
    {"一匹狼", "群れるのを嫌う不良っぽい男", "angry", "4", "tsurime", "5", "sharp", {"8", "9"}, {},
     {"silver", "purple", "red"}, "2", "3"},
    {"王子様", "爽やかで女子に人気", "smile", "3", "standard", "4", "sharp", {"5", "4"}, {}, {"blonde", "platinum"},
     "1", "2"},
    {"ぼんやり", "マイペースでいつも眠そう", "blank", "5", "standard", "1", "oval", {"4", "10"}, {},
     {"light_blue", "green", "light_brown"}, "1", "1"},
};

}  // namespace mirune
