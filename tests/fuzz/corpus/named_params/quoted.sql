SELECT ':x' AS a, "col:y", E'it\'s :z', $f$ :w $f$ -- :v
, /* :u */ :pEmitent FROM emitent WHERE serviciu = :pServiciu